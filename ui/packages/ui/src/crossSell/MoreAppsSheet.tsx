// The choice sheet "More From Fenwright Studio", opened from More Apps.
import { trackEvent } from '@kestrine/analytics';
import { ResponsiveDialog } from '../dialogs/ResponsiveDialog';
import { CURRENT_APP } from './catalogue';
import { openExternal, showLinkFailure } from './links';
import { MoreFromList } from './MoreFromList';

async function openFromSheet(url: string): Promise<void> {
  trackEvent('purchase_link_clicked', { source: 'alltools_more_apps' });
  await openExternal(url);
}

export function MoreAppsSheet({ opened, onClose }: { opened: boolean; onClose: () => void }) {
  return (
    <ResponsiveDialog opened={opened} onClose={onClose} title="More From Fenwright Studio" kind="choice">
      <MoreFromList currentApp={CURRENT_APP} channel="site" placement="alltools" hideTitle
        open={openFromSheet} onOpenError={(url) => showLinkFailure(url)} />
    </ResponsiveDialog>
  );
}
