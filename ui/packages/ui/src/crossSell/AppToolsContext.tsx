// What the application shell gives every page about the maker's other products: where
// links open, the card's schedule, and the More Apps sheet.
import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';
import { trackEvent } from '@kestrine/analytics';
import { CURRENT_APP, listedProducts, productForUrl, type Channel } from './catalogue';
import { crossSellSchedule, type CrossSellSchedule } from './schedule';
import { openExternal, showLinkFailure } from './links';
import { MoreAppsSheet } from './MoreAppsSheet';

export interface AppTools {
  appName: string;
  currentApp: string;
  channel: Channel;
  cardSchedule: CrossSellSchedule;
  openCardApp(url: string, productId: string): Promise<void>;
  onOpenError(url: string, error: unknown): void;
  showMoreApps: boolean;
  openMoreApps(): void;
}

export const AppToolsContext = createContext<AppTools | null>(null);

export const useAppTools = () => useContext(AppToolsContext);

/** The desktop application's tools: site links, the shared schedule, the More Apps sheet. */
export function AppToolsProvider({ children, schedule }: { children?: ReactNode; schedule?: CrossSellSchedule }) {
  const [sheetOpen, setSheetOpen] = useState(false);
  const cardSchedule = useMemo(() => schedule ?? crossSellSchedule(), [schedule]);
  const openMoreApps = useCallback(() => setSheetOpen(true), []);
  const value = useMemo<AppTools>(() => ({
    appName: 'Kestrine',
    currentApp: CURRENT_APP,
    channel: 'site',
    cardSchedule,
    async openCardApp(url) {
      const product = productForUrl(url);
      trackEvent('purchase_link_clicked', { source: `cross_sell_30d_${product?.short ?? 'unknown'}` });
      await openExternal(url);
    },
    onOpenError: (url) => showLinkFailure(url),
    showMoreApps: listedProducts(CURRENT_APP, 'site', 'alltools').length > 0,
    openMoreApps,
  }), [cardSchedule, openMoreApps]);
  return (
    <AppToolsContext.Provider value={value}>
      {children}
      <MoreAppsSheet opened={sheetOpen} onClose={() => setSheetOpen(false)} />
    </AppToolsContext.Provider>
  );
}
