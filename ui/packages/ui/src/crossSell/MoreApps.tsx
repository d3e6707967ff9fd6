// "More Apps" in the navigation's footer, and the sheet it opens.
import { LayoutGrid } from 'lucide-react';
import { NavFootRow } from '../shell/AdaptiveShell';
import { useAppTools } from './AppToolsContext';

export function MoreAppsEntry({ variant }: { variant: 'rail' | 'sidebar' | 'sheet' }) {
  const tools = useAppTools();
  if (!tools?.showMoreApps) return null;
  return <NavFootRow variant={variant} label="More Apps" shortLabel="Apps" icon={<LayoutGrid size={20} />} onClick={tools.openMoreApps} />;
}
