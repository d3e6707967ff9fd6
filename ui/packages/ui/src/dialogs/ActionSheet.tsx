// A bottom sheet of large touch rows: the compact form of every menu, optionally searchable.
import { useEffect, useId, useLayoutEffect, useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { Button, CloseButton } from '@mantine/core';
import { Info, Search } from 'lucide-react';
import { Sheet } from '../layers/Sheet';
import { groupItems, itemRole, keepsOpen, type ActionGroup, type ActionItem } from './actionTypes';
import { CheckMark } from './CheckMark';
import './dialogs.css';

export interface ActionSheetSearch {
  value: string;
  onChange: (value: string) => void;
  total: number;
}

export interface ActionSheetProps {
  open: boolean;
  onClose: () => void;
  onDone?: () => void;
  label: string;
  title?: ReactNode;
  description?: ReactNode;
  icon?: ReactNode;
  items?: ActionItem[];
  groups?: ActionGroup[];
  note?: ReactNode;
  zIndex?: number;
  search?: ActionSheetSearch;
  rootAttributes?: Record<string, unknown>;
}

const KEYBOARD_SHRINK = 80;

export function ActionSheet({ open, onClose, onDone, label, title, description, icon, items, groups, note, zIndex, search, rootAttributes }: ActionSheetProps) {
  const all = groupItems(items, groups);
  const query = search?.value.trim() ?? '';
  const searching = query.length > 0;
  const shown = searching ? all.filter((g) => g.items.length > 0) : all;
  const matches = shown.reduce((n, g) => n + g.items.length, 0);
  const menuRef = useRef<HTMLDivElement>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const chosen = useRef(false);
  const pending = useRef<(() => void) | null>(null);
  const [minHeight, setMinHeight] = useState<number | undefined>(undefined);
  const [searchFocused, setSearchFocused] = useState(false);
  const ids = useId();

  // One action per opening; a chosen item runs once the sheet has closed.
  useEffect(() => {
    if (open) {
      chosen.current = false;
      return;
    }
    const run = pending.current;
    pending.current = null;
    if (run) requestAnimationFrame(() => run());
  }, [open]);

  // Keep the height while typing so the sheet does not shrink under the finger.
  useLayoutEffect(() => {
    if (searching && minHeight === undefined) setMinHeight(menuRef.current?.getBoundingClientRect().height);
    if (!searching && minHeight !== undefined) setMinHeight(undefined);
  }, [searching, minHeight]);

  useEffect(() => {
    const body = menuRef.current?.closest('[data-sheet-body]');
    if (body) body.scrollTop = 0;
  }, [search?.value]);

  // When the on-screen keyboard goes away, let go of the field.
  useEffect(() => {
    const vv = typeof window !== 'undefined' ? window.visualViewport : null;
    if (!vv || !searchFocused) return;
    let up = window.innerHeight - vv.height > KEYBOARD_SHRINK;
    const onResize = () => {
      const now = window.innerHeight - vv.height > KEYBOARD_SHRINK;
      if (up && !now) inputRef.current?.blur();
      up = now;
    };
    vv.addEventListener('resize', onResize);
    return () => vv.removeEventListener('resize', onResize);
  }, [searchFocused]);

  const keepOpenAny = all.some((g) => g.items.some((i) => keepsOpen(i, g)));
  const footerIsDone = keepOpenAny || !!onDone;

  const choose = (item: ActionItem, group: ActionGroup) => {
    if (item.disabled) return;
    if (keepsOpen(item, group)) {
      item.onClick?.();
      return;
    }
    if (chosen.current) return;
    chosen.current = true;
    pending.current = item.onClick ?? null;
    onClose();
  };

  const itemButtons = () => [...(menuRef.current?.querySelectorAll<HTMLElement>('[data-sheet-item]') ?? [])];
  const onMenuKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const list = itemButtons();
    if (list.length === 0) return;
    const at = list.indexOf(document.activeElement as HTMLElement);
    let next = -1;
    if (e.key === 'ArrowDown') next = at < 0 ? 0 : (at + 1) % list.length;
    else if (e.key === 'ArrowUp') next = at < 0 ? list.length - 1 : (at - 1 + list.length) % list.length;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = list.length - 1;
    if (next < 0) return;
    e.preventDefault();
    list[next].focus();
  };

  const clearSearch = () => {
    search?.onChange('');
    inputRef.current?.focus();
  };

  let firstEnabledMarked = false;
  const stop = (e: { stopPropagation: () => void }) => e.stopPropagation();

  const header = (
    <div className="fnw-ActionSheet-header">
      <div className="fnw-ActionSheet-heading">
        {icon ? <div className="fnw-ActionSheet-thumb" aria-hidden="true">{icon}</div> : null}
        <div>
          <div className="fnw-ActionSheet-title">{title ?? label}</div>
          {description ? <div className="fnw-ActionSheet-description">{description}</div> : null}
        </div>
      </div>
      {search ? (
        <div className="fnw-ActionSheet-search" data-sheet-no-drag="">
          <Search size={18} aria-hidden="true" />
          <input
            ref={inputRef}
            type="search"
            placeholder="Search"
            aria-label={`Search ${label}`}
            autoComplete="off"
            autoCorrect="off"
            autoCapitalize="off"
            spellCheck={false}
            enterKeyHint="search"
            value={search.value}
            onChange={(e) => search.onChange(e.currentTarget.value)}
            onFocus={() => setSearchFocused(true)}
            onBlur={() => setSearchFocused(false)}
            onKeyDown={(e) => {
              if (e.key === 'Escape') {
                e.preventDefault();
                e.stopPropagation();
                e.currentTarget.blur();
              } else if (e.key === 'ArrowDown') {
                e.preventDefault();
                itemButtons()[0]?.focus();
              }
            }}
          />
          {search.value ? <CloseButton size="sm" aria-label="Clear Search" onClick={clearSearch} /> : null}
        </div>
      ) : null}
    </div>
  );

  return (
    <Sheet
      open={open}
      onOpenChange={(o) => { if (!o) onClose(); }}
      modal
      presentation="bottom"
      detents={['full']}
      fitContent
      footerRule="overflow"
      hideClose
      keepMounted={false}
      safeAreaBottom={!searchFocused}
      title={typeof title === 'string' ? title : label}
      hideTitle
      headerContent={header}
      zIndex={zIndex}
      rootAttributes={{ ...rootAttributes, onClick: stop, onPointerDown: stop }}
      footer={
        <Button fullWidth variant="default" className="fnw-ActionSheet-footerButton" onClick={footerIsDone ? (onDone ?? onClose) : onClose}>
          {footerIsDone ? 'Done' : 'Cancel'}
        </Button>
      }
    >
      <div onClick={stop} onPointerDown={stop}>
        {search && searching ? (
          matches > 0 ? (
            <div role="status" className="fnw-visually-hidden">{matches === 1 ? '1 match' : `${matches} matches`}</div>
          ) : (
            <div role="status" className="fnw-ActionSheet-empty">
              <p className="fnw-ActionSheet-emptyTitle">{`Nothing matches “${query}”.`}</p>
              <p className="fnw-ActionSheet-emptyHelp">{`Check the spelling, or clear the search to see all ${search.total}.`}</p>
              <Button variant="light" onClick={clearSearch}>Clear Search</Button>
            </div>
          )
        ) : search ? <div role="status" className="fnw-visually-hidden" /> : null}
        <div ref={menuRef} role="menu" aria-label={label} data-fnw-layer-escape="" className="fnw-ActionSheet-menu" style={{ minHeight }} onKeyDown={onMenuKey}>
          {shown.map((group, gi) => {
            const labelId = `${ids}-g${gi}`;
            const danger = group.items.length > 0 && group.items.every((i) => i.destructive);
            return (
              <div key={gi} role="group" aria-labelledby={group.label ? labelId : undefined} data-rule={gi > 0 ? '' : undefined} data-danger={danger ? '' : undefined} className="fnw-ActionSheet-group">
                {group.label ? (
                  <div className="fnw-ActionSheet-groupLabel">
                    <span id={labelId}>{group.label}</span>
                    {!searching && group.labelActions?.slice(0, 2).map((a) => (
                      <button key={a.label} type="button" role="menuitem" className="fnw-ActionSheet-labelAction" onClick={a.onClick}>{a.label}</button>
                    ))}
                  </div>
                ) : null}
                {group.items.map((item) => {
                  const descId = item.description ? `${ids}-${item.id}-d` : undefined;
                  const reasonId = item.disabled && item.disabledReason ? `${ids}-${item.id}-r` : undefined;
                  const autofocus = !item.disabled && !firstEnabledMarked;
                  if (autofocus) firstEnabledMarked = true;
                  const role = itemRole(item, group);
                  const kind = role === 'menuitemradio' ? 'radio' : role === 'menuitemcheckbox' ? 'check' : undefined;
                  return (
                    <button
                      key={item.id}
                      type="button"
                      role={role}
                      data-sheet-item=""
                      data-action-id={item.id}
                      data-fnw-destructive={item.destructive ? '' : undefined}
                      data-autofocus={autofocus ? '' : undefined}
                      aria-checked={kind ? !!item.checked : undefined}
                      aria-disabled={item.disabled ? true : undefined}
                      aria-label={item.ariaLabel}
                      aria-describedby={[descId, reasonId].filter(Boolean).join(' ') || undefined}
                      className="fnw-ActionSheet-item"
                      onClick={() => choose(item, group)}
                    >
                      {item.icon ? <span className="fnw-ActionSheet-itemIcon" aria-hidden="true">{item.icon}</span> : null}
                      <span className="fnw-ActionSheet-itemText">
                        <span className="fnw-ActionSheet-itemLabel">{item.label}</span>
                        {item.description ? <span id={descId} className="fnw-ActionSheet-itemDescription">{item.description}</span> : null}
                        {reasonId ? <span id={reasonId} className="fnw-ActionSheet-itemReason">{item.disabledReason}</span> : null}
                      </span>
                      {item.trailing ? <span className="fnw-ActionSheet-trailing">{item.trailing}</span> : null}
                      {kind ? (
                        <span className="fnw-ActionSheet-mark" data-kind={kind} data-on={item.checked ? '' : undefined} aria-hidden="true">
                          {item.checked ? <CheckMark size={22} /> : null}
                        </span>
                      ) : null}
                    </button>
                  );
                })}
              </div>
            );
          })}
        </div>
        {note ? (
          <div className="fnw-ActionSheet-note"><Info size={16} aria-hidden="true" /><span>{note}</span></div>
        ) : null}
      </div>
    </Sheet>
  );
}
