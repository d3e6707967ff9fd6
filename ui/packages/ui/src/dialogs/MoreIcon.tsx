// The "more" glyph in the platform's own orientation, and the platform it is chosen for.
import { EllipsisVertical, Ellipsis } from 'lucide-react';
import { os } from '@kestrine/native';

export type Platform = 'ios' | 'macos' | 'windows' | 'android' | 'linux' | 'unknown';

const UNIX_LIKE = new Set(['linux', 'freebsd', 'dragonfly', 'netbsd', 'openbsd', 'solaris']);

export function platformFromName(name: string | null | undefined): Platform | null {
  const n = (name ?? '').trim().toLowerCase();
  if (UNIX_LIKE.has(n)) return 'linux';
  if (n === 'windows' || n === 'macos' || n === 'ios' || n === 'android') return n;
  return null;
}

export function platformFromUserAgent(ua: string, maxTouchPoints: number): Platform {
  if (/iPad|iPhone|iPod/.test(ua)) return 'ios';
  if (/Windows/.test(ua)) return 'windows';
  if (/Mac OS X|Macintosh/.test(ua)) return maxTouchPoints > 1 ? 'ios' : 'macos';
  if (/Android/.test(ua)) return 'android';
  if (/Linux|X11|CrOS/.test(ua)) return 'linux';
  return 'unknown';
}

/** The OS-information plugin's platform first, else the user agent. */
export function detectPlatform(): Platform {
  const fromShell = platformFromName(os.platform());
  if (fromShell) return fromShell;
  if (typeof navigator === 'undefined') return 'unknown';
  return platformFromUserAgent(navigator.userAgent ?? '', navigator.maxTouchPoints ?? 0);
}

export function MoreIcon({ size = 20, platform }: { size?: number; platform?: Platform }) {
  const p = platform ?? detectPlatform();
  const Icon = p === 'android' || p === 'linux' ? EllipsisVertical : Ellipsis;
  return <Icon size={size} aria-hidden="true" data-fnw-more-icon={p === 'android' || p === 'linux' ? 'vertical' : 'horizontal'} />;
}
