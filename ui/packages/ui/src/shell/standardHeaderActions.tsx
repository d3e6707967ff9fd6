// The header actions every screen shares: Settings on narrow layouts, the guide, and the
// light or dark switch.
import { CircleHelp, Moon, Settings, Sun } from 'lucide-react';
import type { ShellAction } from './destinations';

export interface StandardHeaderActionsOptions {
  inspectorShown?: boolean;
  helpSidebarOpened?: boolean;
  colorScheme?: 'light' | 'dark';
  schemeFixed?: boolean;
  onGuide?: () => void;
  onToggleScheme?: () => void;
  compact?: boolean;
  inSettings?: boolean;
  onSettings?: () => void;
  settingsTabId?: string;
  guideWhenCompact?: boolean;
}

export function guideLabel(inspectorShown: boolean, helpSidebarOpened: boolean): string {
  if (!inspectorShown) return 'Open Guide';
  return helpSidebarOpened ? 'Hide Guide' : 'Show Guide';
}

export function standardHeaderActions(o: StandardHeaderActionsOptions): ShellAction[] {
  const actions: ShellAction[] = [];
  if (o.compact && !o.inSettings && o.onSettings) {
    actions.push({ id: 'settings', label: 'Settings', icon: <Settings size={20} />, onClick: o.onSettings, hideWhenTabShown: o.settingsTabId });
  }
  actions.push({
    id: 'guide', label: guideLabel(!!o.inspectorShown, !!o.helpSidebarOpened), icon: <CircleHelp size={20} />,
    onClick: o.onGuide, hideWhenCompact: !o.guideWhenCompact,
  });
  if (!o.schemeFixed) {
    const dark = o.colorScheme === 'dark';
    actions.push({
      id: 'theme', label: dark ? 'Switch to light mode' : 'Switch to dark mode', icon: dark ? <Sun size={20} /> : <Moon size={20} />,
      onClick: o.onToggleScheme, hideWhenCompact: true,
    });
  }
  return actions;
}
