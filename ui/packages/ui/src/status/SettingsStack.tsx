// The Settings screen's list and pages, on the stack navigation.
import type { ReactNode } from 'react';
import { PageBody, StackGroup, StackNav, StackRow, useStackNav, type StackNavProps, type StackPage } from './StackNav';

export const HELP_AND_ABOUT_GROUP = 'Help and About';

export interface SettingsSection {
  id: string;
  title: string;
  label?: string;
  icon?: ReactNode;
  detail?: ReactNode;
  detailLabel?: string;
  statusLabel?: string;
  tone?: 'default' | 'accent';
  group?: string;
  hidden?: boolean;
  inline?: boolean;
  aliases?: string[];
  render: () => ReactNode;
  keepMounted?: boolean;
}

export interface SettingsStackProps extends Omit<StackNavProps, 'root' | 'pages'> {
  title?: string;
  sections: SettingsSection[];
  footer?: ReactNode;
}

/** Visible sections, ungrouped first, then each group where its first section stands. */
export function orderSections(sections: SettingsSection[]): SettingsSection[] {
  const visible = sections.filter((s) => !s.hidden);
  const groups: string[] = [];
  for (const s of visible) if (s.group && !groups.includes(s.group)) groups.push(s.group);
  return [...visible.filter((s) => !s.group), ...groups.flatMap((g) => visible.filter((s) => s.group === g))];
}

export function findSettingsSection(sections: SettingsSection[], text: string): string | null {
  const wanted = text.trim().toLowerCase();
  const visible = sections.filter((s) => !s.hidden);
  const byId = visible.find((s) => s.id.toLowerCase() === wanted);
  if (byId) return byId.id;
  const byAlias = visible.find((s) => s.aliases?.some((a) => a.trim().toLowerCase() === wanted));
  return byAlias?.id ?? null;
}

function runs(sections: SettingsSection[]): Array<{ group?: string; items: SettingsSection[] }> {
  const out: Array<{ group?: string; items: SettingsSection[] }> = [];
  for (const s of sections) {
    const last = out[out.length - 1];
    if (last && last.group === s.group) last.items.push(s);
    else out.push({ group: s.group, items: [s] });
  }
  return out;
}

function RootList({ ordered, footer }: { ordered: SettingsSection[]; footer?: ReactNode }) {
  const nav = useStackNav();
  const split = !!nav?.split;
  const inlineIndex = split ? -1 : ordered.findIndex((s) => s.inline);
  const row = (s: SettingsSection) => (
    <StackRow key={s.id} id={s.id} label={s.label ?? s.title} icon={s.icon} detail={s.detail} detailLabel={s.detailLabel} statusLabel={s.statusLabel} tone={s.tone} />
  );
  const groupsOf = (list: SettingsSection[], flat: boolean) => runs(list).map((r, i) => (
    <StackGroup key={`${r.group ?? ''}-${i}`} label={r.group} flat={flat}>{r.items.map(row)}</StackGroup>
  ));
  if (inlineIndex < 0) {
    return (
      <>
        {groupsOf(ordered, false)}
        {!split && footer ? <div className="fnw-SettingsStack-footer">{footer}</div> : null}
      </>
    );
  }
  const inline = ordered[inlineIndex];
  return (
    <>
      {groupsOf(ordered.slice(0, inlineIndex), true)}
      <div tabIndex={-1} data-settings-inline="" data-stack-row={inline.id} className="fnw-SettingsStack-inline">
        <PageBody>{inline.render()}</PageBody>
      </div>
      {groupsOf(ordered.slice(inlineIndex + 1), true)}
      {footer ? <div className="fnw-SettingsStack-footer">{footer}</div> : null}
    </>
  );
}

export function SettingsStack({ title = 'Settings', sections, footer, ...nav }: SettingsStackProps) {
  const ordered = orderSections(sections);
  const hasInline = ordered.some((s) => s.inline);
  const pages: StackPage[] = ordered.map((s) => ({ id: s.id, title: s.title, render: s.render, keepMounted: s.inline ? false : s.keepMounted }));
  return (
    <StackNav
      {...nav}
      root={{ id: 'settings-root', title, landmark: hasInline ? 'region' : 'nav', render: () => <RootList ordered={ordered} footer={footer} /> }}
      pages={pages}
    />
  );
}
