// Opening links in the user's browser (or mail program), and the one notice for a link
// that did not open.
import { notifications } from '@mantine/notifications';
import { isDesktopShell, opener } from '@kestrine/native';

export const LINK_FAILURE_TITLE = "Couldn't Open Link";

function capitalise(text: string): string {
  return text.length === 0 ? text : text[0].toUpperCase() + text.slice(1);
}

/** What the notice names: the mail program, the page's host, or the text itself. */
export function linkFailureTarget(target: string): string {
  if (/^mailto:/i.test(target.trim())) return 'your email app';
  try {
    const url = new URL(target);
    if (url.host) return `the page at ${url.host}`;
  } catch {
    // Not a URL: name it as it is.
  }
  return target;
}

export function linkFailureMessage(target: string): string {
  return `${capitalise(linkFailureTarget(target))} didn't open. Please try again.`;
}

export function showLinkFailure(target: string): void {
  notifications.show({ color: 'red', title: LINK_FAILURE_TITLE, message: linkFailureMessage(target) });
}

/** Opens the URL outside the app; resolves whether it opened (a failure shows the notice). */
export async function openLink(url: string): Promise<boolean> {
  try {
    if (isDesktopShell()) {
      await opener.openUrl(url);
      return true;
    }
    const opened = window.open(url, '_blank');
    if (!opened) throw new Error('the browser did not open the link');
    opened.opener = null;
    return true;
  } catch {
    showLinkFailure(url);
    return false;
  }
}
