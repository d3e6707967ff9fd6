// The maker's other products: catalogue, links, the card's schedule, the card, the list
// and More Apps; with the maker's addresses and the shared link opening.
export { appCatalogue, catalogueLink, listedProducts, productForUrl, CHANNEL_PHRASES, CURRENT_APP } from './catalogue';
export type { AppCatalogueEntry, Channel, Placement, ListedProduct } from './catalogue';
export { createCrossSellSchedule, crossSellSchedule, localDay, readUseDays, CROSS_SELL_FILE } from './schedule';
export type { CrossSellSchedule, CrossSellScheduleDeps, CardState } from './schedule';
export { createOpenGuard, useOpenGuard, guardedOpen, GUARD_MIN_MS, GUARD_MAX_MS } from './openGuard';
export type { OpenGuard } from './openGuard';
export { AppToolsContext, AppToolsProvider, useAppTools } from './AppToolsContext';
export type { AppTools } from './AppToolsContext';
export { MoreFromList } from './MoreFromList';
export type { MoreFromListProps } from './MoreFromList';
export { CrossSellCard, CrossSellSlot } from './CrossSellCard';
export type { CrossSellCardProps, CrossSellSlotProps } from './CrossSellCard';
export { MoreAppsEntry } from './MoreApps';
export { MoreAppsSheet } from './MoreAppsSheet';
export { nativeTextStore, webTextStore, readCount, readTime } from './textStore';
export type { TextStore } from './textStore';
export { openExternal, openLink, showLinkFailure, linkFailureText, LINK_FAILED_TITLE } from './links';
export {
  MAKER_NAME, MAKER_SITE, SUPPORT_EMAIL, DISCORD_INVITE, POCKETWIRE_SOURCE, makerSite, privacyPage, docsHome, feedbackPage,
} from './maker';
