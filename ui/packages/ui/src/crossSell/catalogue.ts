// The maker's products and the links to them, with campaign keys for the maker's site.
import { makerSite } from './maker';

export type Channel = 'site' | 'app-store' | 'play';
export type Placement = 'about' | 'alltools' | 'cross_sell_30d';

export interface AppCatalogueEntry {
  id: string;
  short: string;
  name: string;
  initials: string;
  pitch: string;
  devices: string;
  tag?: string;
  page: string;
  launched: boolean;
  stores: Partial<Record<Exclude<Channel, 'site'>, string>>;
  icon: string;
}

export const CHANNEL_PHRASES: Record<Channel, string> = {
  site: 'opens in your browser',
  'app-store': 'opens in the App Store',
  play: 'opens in Google Play',
};

export const CURRENT_APP = 'kestrine';

export function appCatalogue(site: string = makerSite()): AppCatalogueEntry[] {
  return [
    {
      id: 'tamsworth', short: 'tw', name: 'Tamsworth', initials: 'TW',
      pitch: 'Build sample kits for your sampler and send them over in one go.',
      devices: 'PO-33, EP-133', tag: 'Sampler', page: `${site}/tamsworth/`, launched: true,
      stores: { 'app-store': 'https://apps.apple.com/app/tamsworth/id6478120415', play: 'https://play.google.com/store/apps/details?id=com.fenwright.tamsworth' },
      icon: '/assets/apps/tamsworth.svg',
    },
    {
      id: 'ledgerline', short: 'll', name: 'Ledgerline', initials: 'LL',
      pitch: 'Back up and tidy the patterns and projects on your groovebox.',
      devices: 'OP-Z, OP-1 field', page: `${site}/ledgerline/`, launched: true, stores: {},
      icon: '/assets/apps/ledgerline.svg',
    },
    {
      id: CURRENT_APP, short: 'po', name: 'Kestrine', initials: 'KE',
      pitch: 'Design drum sounds and send them to your PO-32.',
      devices: 'PO-32, PO-35', page: `${site}/kestrine/`, launched: true, stores: {},
      icon: '/assets/icon-128x128.png',
    },
  ];
}

/** The address to open for a product, or null. */
export function catalogueLink(product: AppCatalogueEntry, current: AppCatalogueEntry | undefined, channel: Channel, placement: Placement = 'about'): string | null {
  if (!product.launched) return null;
  if (channel !== 'site') return product.stores[channel] ?? null;
  const url = new URL(product.page);
  url.searchParams.set('utm_source', `${current?.short ?? 'po'}-app`);
  url.searchParams.set('utm_medium', placement);
  url.searchParams.set('utm_campaign', 'more-from-fnw');
  url.searchParams.set('utm_content', product.short);
  return url.toString();
}

export interface ListedProduct {
  product: AppCatalogueEntry;
  url: string;
}

/** Launched products other than the current one that have a link, in catalogue order. */
export function listedProducts(currentApp: string, channel: Channel, placement: Placement, catalogue: AppCatalogueEntry[] = appCatalogue()): ListedProduct[] {
  if (placement === 'cross_sell_30d' && channel === 'play') return [];
  const current = catalogue.find((p) => p.id === currentApp);
  const out: ListedProduct[] = [];
  for (const product of catalogue) {
    if (product.id === currentApp) continue;
    const url = catalogueLink(product, current, channel, placement);
    if (url) out.push({ product, url });
  }
  return out;
}

/** The product an address leads to: one that begins with its page or equals a store address. */
export function productForUrl(url: string, catalogue: AppCatalogueEntry[] = appCatalogue()): AppCatalogueEntry | null {
  return catalogue.find((p) => url.startsWith(p.page) || Object.values(p.stores).includes(url)) ?? null;
}
