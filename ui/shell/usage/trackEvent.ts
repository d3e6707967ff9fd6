// The one way to the usage-report service, gated on the user's consent.
export { trackEvent } from '@kestrine/analytics';
