import { ScreenNotReady } from '@kestrine/ui';

export default function TransferPage() {
  return <ScreenNotReady title="Transfer & Import" />;
}
