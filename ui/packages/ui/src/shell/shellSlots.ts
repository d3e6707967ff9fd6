// The shell's slots: each part's class name, with the caller's own class for that slot.
export type ShellSlot = 'root' | 'titleBar' | 'header' | 'headerStart' | 'title' | 'actions' | 'headerEnd' | 'row' | 'nav' | 'main' | 'inspector' | 'footer' | 'tabs' | 'navAboveFoot' | 'navFooter';

export type ShellClassNames = Partial<Record<ShellSlot, string>>;

export const cls = (slot: ShellSlot, classNames?: ShellClassNames, extra?: string) =>
  [`fnw-AdaptiveShell-${slot}`, classNames?.[slot], extra].filter(Boolean).join(' ');
