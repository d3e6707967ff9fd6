// The link to the maker's sample editor under the kit export: its page for a platform and
// where that opens. The catalogue keeps the editor under its product id.
import { os } from '@kestrine/native';
import { trackEvent } from '@kestrine/analytics';
import { appCatalogue, openLink } from '@kestrine/ui';

export const SAMPLE_EDITOR_ID = 'tamsworth';

export interface CrossSellTarget {
  url: string;
  opens: 'browser' | 'store';
}

const DESKTOPS = new Set(['windows', 'macos', 'linux']);

/** The editor's address for the platform, or null when unknown or not launched. */
export function crossSellLink(platform: string | null): CrossSellTarget | null {
  const product = appCatalogue().find((p) => p.id === SAMPLE_EDITOR_ID);
  if (!product?.launched || !platform) return null;
  if (DESKTOPS.has(platform)) return { url: product.page, opens: 'browser' };
  const store = platform === 'ios' ? product.stores['app-store'] : platform === 'android' ? product.stores.play : undefined;
  return store ? { url: store, opens: 'store' } : null;
}

/** The shell's platform name, "linux" reported by the desktop shell included. */
export function currentPlatform(): string | null {
  const name = os.platform();
  if (name) return name;
  const agent = typeof navigator === 'undefined' ? '' : navigator.userAgent;
  if (/Android/i.test(agent)) return 'android';
  if (/iPhone|iPad/i.test(agent)) return 'ios';
  if (/Windows/i.test(agent)) return 'windows';
  if (/Mac OS X/i.test(agent)) return 'macos';
  if (/Linux/i.test(agent)) return 'linux';
  return null;
}

/** Reports the click, then opens the link. */
export function openCrossSell(target: CrossSellTarget, report: typeof trackEvent = trackEvent): Promise<boolean> {
  report('purchase_link_clicked', { source: `po33_export_${SAMPLE_EDITOR_ID}` });
  return openLink(target.url);
}
