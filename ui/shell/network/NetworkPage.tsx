import { ScreenNotReady } from '@kestrine/ui';

export default function NetworkPage() {
  return <ScreenNotReady title="Fenwright Network" />;
}
