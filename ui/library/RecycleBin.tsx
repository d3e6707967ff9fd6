import { ScreenNotReady } from '@kestrine/ui';

export default function RecycleBin() {
  return <ScreenNotReady title="Recycle Bin" />;
}
