// Opening links in the user's browser or mail program, and the shared notice when one
// does not open.
import { notifications } from '@mantine/notifications';
import { isDesktopShell, opener } from '@kestrine/native';

export const LINK_FAILED_TITLE = "Couldn't Open Link";

/** Through the shell's opener, else a new browser window without opener or referrer. */
export async function openExternal(url: string): Promise<void> {
  if (isDesktopShell()) {
    await opener.openUrl(url);
    return;
  }
  window.open(url, '_blank', 'noopener,noreferrer');
}

function target(url: string): string {
  if (/^mailto:/i.test(url)) return 'your email app';
  try {
    const host = new URL(url).host;
    if (host) return `the page at ${host}`;
  } catch {
    // Not an address: named by its own text.
  }
  return url;
}

export function linkFailureText(url: string): string {
  const t = target(url);
  return `${t.charAt(0).toUpperCase()}${t.slice(1)} didn't open. Please try again.`;
}

export function showLinkFailure(url: string): void {
  notifications.show({ color: 'red', title: LINK_FAILED_TITLE, message: linkFailureText(url) });
}

/** Opens the address; a failure shows the notice. Resolves whether it opened. */
export async function openLink(url: string): Promise<boolean> {
  try {
    await openExternal(url);
    return true;
  } catch {
    showLinkFailure(url);
    return false;
  }
}
