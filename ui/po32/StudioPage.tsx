import { ScreenNotReady } from '@kestrine/ui';

export default function StudioPage() {
  return <ScreenNotReady title="Studio" />;
}
