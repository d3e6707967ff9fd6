// The menu of one bin entry: Restore, Pin or Unpin, and Delete Permanently.
import { useEffect, useId, useMemo, useRef, type KeyboardEvent } from 'react';
import { libraryTexts, type LibraryTexts } from '../status/libraryTexts';
import { restoreOffReason, type BinRow } from './binRow';
import './bin.css';

export interface BinEntryMenuProps {
  entry: BinRow;
  onRestore: (id: string) => void;
  onPin: (id: string, pinned: boolean) => void;
  onDelete: (id: string) => void;
  copy?: Partial<LibraryTexts>;
}

interface Item {
  id: string;
  label: string;
  reason?: string;
  off: boolean;
  destructive?: boolean;
  run: () => void;
}

export function BinEntryMenu({ entry, onRestore, onPin, onDelete, copy }: BinEntryMenuProps) {
  const texts = useMemo(() => libraryTexts(copy), [copy]);
  const root = useRef<HTMLDivElement>(null);
  const base = useId();
  const restoreOff = restoreOffReason(texts, entry);
  const items: Array<Item | 'divider'> = [
    { id: 'restore', label: texts['bin.restore'], off: !!restoreOff, reason: entry.held ? undefined : entry.restoreOff, run: () => onRestore(entry.id) },
  ];
  if (!entry.held) {
    items.push({
      id: 'pin', label: entry.pinned ? texts['bin.menu.unpin'] : texts['bin.menu.pin'], off: false, run: () => onPin(entry.id, !entry.pinned),
    });
  }
  items.push('divider');
  items.push({
    id: 'delete', label: texts['bin.deleteForGood'], off: entry.held, destructive: true,
    reason: entry.held ? texts['bin.deleteForGood.held'] : undefined, run: () => onDelete(entry.id),
  });

  useEffect(() => {
    root.current?.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
  }, []);

  const onKeyDown = (e: KeyboardEvent<HTMLDivElement>) => {
    const all = [...(root.current?.querySelectorAll<HTMLElement>('[role="menuitem"]') ?? [])];
    const at = all.indexOf(document.activeElement as HTMLElement);
    let next = -1;
    if (e.key === 'ArrowDown') next = (at + 1) % all.length;
    else if (e.key === 'ArrowUp') next = (at - 1 + all.length) % all.length;
    else if (e.key === 'Home') next = 0;
    else if (e.key === 'End') next = all.length - 1;
    if (next < 0) return;
    e.preventDefault();
    all[next]?.focus();
  };

  return (
    <div ref={root} role="menu" className="fnw-BinEntryMenu" data-bin-menu="" data-entry-id={entry.id} aria-label={entry.name} onKeyDown={onKeyDown}>
      {items.map((item, i) => (item === 'divider' ? <div key={`d${i}`} role="separator" className="fnw-BinEntryMenu-divider" /> : (
        <button
          key={item.id}
          type="button"
          role="menuitem"
          tabIndex={-1}
          className="fnw-BinEntryMenu-item"
          data-item={item.id}
          data-destructive={item.destructive || undefined}
          aria-disabled={item.off || undefined}
          aria-describedby={item.reason ? `${base}-${item.id}` : undefined}
          onClick={() => {
            if (!item.off) item.run();
          }}
        >
          <span>{item.label}</span>
          {item.reason ? <span id={`${base}-${item.id}`} className="fnw-BinEntryMenu-reason">{item.reason}</span> : null}
        </button>
      )))}
    </div>
  );
}
