import { ScreenNotReady } from '@kestrine/ui';

export default function LibraryPage() {
  return <ScreenNotReady title="Library" />;
}
