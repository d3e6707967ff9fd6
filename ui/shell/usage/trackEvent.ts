// The one way to the usage-report service. Nothing is sent until usage reports and their
// consent arrive; until then recording an event does nothing.
export type UsageProperties = Record<string, string | number | boolean | null>;

export function trackEvent(_name: string, _properties?: UsageProperties): void {}
