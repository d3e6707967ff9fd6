export { SupportSection, SupportCard, ResourceGrid, supportResources } from './SupportSection';
export type { ResourceItem, SupportCardProps } from './SupportSection';
export { supportMailto } from './supportMail';
