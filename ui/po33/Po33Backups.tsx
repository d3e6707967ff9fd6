import { ScreenNotReady } from '@kestrine/ui';

export default function Po33Backups() {
  return <ScreenNotReady title="PO-33 Backups" />;
}
