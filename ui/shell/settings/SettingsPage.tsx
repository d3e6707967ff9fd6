import { ScreenNotReady } from '@kestrine/ui';

export default function SettingsPage() {
  return <ScreenNotReady title="Settings" />;
}
