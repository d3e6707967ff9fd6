// The Recycle Bin's rows and actions: restore through the app-item flow, pin, delete for
// good and empty through the library, each reported in a notification.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { Popover } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import {
  appItemEntries, binEntryBytes, heldEntryIds, restoreAppItem,
} from '@kestrine/library';
import {
  BinEntryMenu, DeleteForGoodDialog, RecycleBinList, fillText, logFailure, useContainerSizeClass, useShellTabs,
} from '@kestrine/ui';
import { po33ToolsAvailable as po33Supported } from '@kestrine/app-services';
import { useJournal, useLibraryActions, useRecycleBin } from './LibraryProvider';
import { isShownInBin, toBinRow } from './binRows';
import { binCopyOverrides, emptiedNotice, recycleBinTexts as T } from './recycleBinTexts';

const messageOf = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** An action's failure: a log line and a red notification with the error's message. */
function report(title: string, err: unknown): void {
  logFailure(title, err);
  notifications.show({ title, message: messageOf(err), color: 'red' });
}

interface MenuAnchor {
  id: string;
  button: HTMLElement;
  rect: { left: number; top: number; width: number; height: number };
}

export function RecycleBinBody() {
  const { data, all, loading, error, refresh } = useRecycleBin();
  const journal = useJournal();
  const actions = useLibraryActions();
  const [restoring, setRestoring] = useState<ReadonlySet<string>>(() => new Set());
  const [menu, setMenu] = useState<MenuAnchor | null>(null);
  const [deleting, setDeleting] = useState<{ id: string; name: string } | null>(null);
  const box = useRef<HTMLDivElement | null>(null);
  const [sizeRef, { sizeClass }] = useContainerSizeClass<HTMLDivElement>();
  const hideTitle = useShellTabs();
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);
  const setBox = useCallback((el: HTMLDivElement | null) => {
    box.current = el;
    sizeRef(el);
  }, [sizeRef]);

  const po33 = po33Supported();
  const held = useMemo(() => heldEntryIds(journal.ops), [journal.ops]);
  const shown = useMemo(() => data.filter((e) => isShownInBin(e, po33)), [data, po33]);
  const counted = useMemo(() => all.filter((e) => isShownInBin(e, po33)), [all, po33]);
  const rows = useMemo(() => {
    const now = Date.now();
    return shown.map((entry) => {
      const row = toBinRow(entry, held, now);
      return restoring.has(row.id) ? { ...row, held: true } : row;
    });
  }, [shown, held, restoring]);
  const totalBytes = useMemo(() => counted.reduce((sum, e) => sum + binEntryBytes(e), 0), [counted]);

  const live = useRef({ all, counted, refresh });
  live.current = { all, counted, refresh };

  const onRestore = useCallback(async (id: string) => {
    const entry = appItemEntries(live.current.all).find((e) => e.id === id);
    if (!entry) return;
    setRestoring((s) => new Set(s).add(id));
    try {
      const place = await restoreAppItem(entry);
      notifications.show({ title: fillText(T.restored, { name: entry.name }), message: fillText(T.restoredWhere, { place }) });
    } catch (err) {
      report(fillText(T.restoreFailed, { name: entry.name }), err);
    } finally {
      setRestoring((s) => {
        const next = new Set(s);
        next.delete(id);
        return next;
      });
      void live.current.refresh();
    }
  }, []);

  const onPin = useCallback(async (id: string, pinned: boolean) => {
    try {
      await actions.setPinned(id, pinned);
    } catch (err) {
      report(pinned ? T.pinFailed : T.unpinFailed, err);
    }
  }, [actions]);

  const onDeleteForGood = useCallback(async (id: string) => {
    const name = live.current.counted.find((e) => e.id === id)?.name ?? T.deletedUnnamed;
    try {
      await actions.deleteForGood(id);
      if (!mounted.current) return;
      notifications.show({ message: fillText(T.deleted, { name }) });
    } catch (err) {
      if (mounted.current) report(fillText(T.deleteFailed, { name }), err);
    } finally {
      if (mounted.current) void live.current.refresh();
    }
  }, [actions]);

  const onEmptyBin = useCallback(async (ids: string[]) => {
    try {
      const result = await actions.emptyBin(ids);
      if (!mounted.current) return;
      notifications.show(emptiedNotice(result.deleted?.length ?? 0, result.held?.length ?? 0));
    } catch (err) {
      if (mounted.current) report(T.emptyFailed, err);
    } finally {
      if (mounted.current) void live.current.refresh();
    }
  }, [actions]);

  const onMore = useCallback((id: string, button: HTMLElement) => {
    const outer = box.current?.getBoundingClientRect();
    const r = button.getBoundingClientRect();
    setMenu({ id, button, rect: { left: r.left - (outer?.left ?? 0), top: r.top - (outer?.top ?? 0), width: r.width, height: r.height } });
  }, []);

  const menuRow = menu ? rows.find((r) => r.id === menu.id) : undefined;
  const menuNow = useRef(menu);
  menuNow.current = menu;
  const closeMenu = useCallback(() => {
    const m = menuNow.current;
    setMenu(null);
    // Back to the More button when the menu took the focus with it.
    const active = document.activeElement;
    if (m && (!active || active === document.body || active.closest('[data-bin-menu]'))) {
      requestAnimationFrame(() => {
        if (m.button.isConnected) m.button.focus();
      });
    }
  }, []);

  const state = error ? 'error' : loading && rows.length === 0 ? 'loading' : 'ready';
  return (
    <div ref={setBox} className="fnw-RecycleBinBody" style={{ position: 'relative' }}>
      <RecycleBinList
        entries={rows}
        totalCount={counted.length}
        totalBytes={totalBytes}
        layout={sizeClass === 'expanded' ? 'table' : 'list'}
        listActions={sizeClass === 'compact' ? 'stacked' : 'inline'}
        hideTitle={hideTitle}
        state={state}
        onRetry={refresh}
        onRestore={onRestore}
        onPin={onPin}
        onMore={onMore}
        onEmptyBin={onEmptyBin}
        copy={binCopyOverrides}
      />
      <Popover
        opened={!!menu && !!menuRow}
        onChange={(opened) => {
          if (!opened) closeMenu();
        }}
        onClose={closeMenu}
        position="bottom-end"
        withinPortal
        trapFocus={false}
        returnFocus={false}
        shadow="md"
      >
        <Popover.Target>
          <div
            aria-hidden="true"
            style={{ position: 'absolute', pointerEvents: 'none', visibility: 'hidden', ...(menu?.rect ?? { left: 0, top: 0, width: 0, height: 0 }) }}
          />
        </Popover.Target>
        <Popover.Dropdown p={0}>
          {menuRow ? (
            <BinEntryMenu
              entry={menuRow}
              copy={binCopyOverrides}
              onRestore={(id) => {
                closeMenu();
                void onRestore(id);
              }}
              onPin={(id, pinned) => {
                closeMenu();
                void onPin(id, pinned);
              }}
              onDelete={(id) => {
                setMenu(null);
                setDeleting({ id, name: menuRow.name });
              }}
            />
          ) : null}
        </Popover.Dropdown>
      </Popover>
      <DeleteForGoodDialog entry={deleting} onConfirm={onDeleteForGood} onCancel={() => setDeleting(null)} copy={binCopyOverrides} />
    </div>
  );
}
