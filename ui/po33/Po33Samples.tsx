import { ScreenNotReady } from '@kestrine/ui';

export default function Po33Samples() {
  return <ScreenNotReady title="PO-33 Samples" />;
}
