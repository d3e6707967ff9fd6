// Gallery fixtures of the dialogs, menus, rows and toasts (test builds only).
import { useState } from 'react';
import { Button } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { ActionMenu, ActionRow, ActionSheet, DestructiveConfirm, useWindowSizeClass, type ActionItem } from '@kestrine/ui';

function ConfirmFixture() {
  const [opened, setOpened] = useState(false);
  const [result, setResult] = useState('');
  return (
    <section data-testid="kit-confirm">
      <Button color="red" variant="outline" onClick={() => setOpened(true)}>Delete Kick 01</Button>
      <span data-testid="kit-confirm-result">{result}</span>
      <DestructiveConfirm
        opened={opened}
        title="Delete Permanently?"
        message="Delete Kick 01 for good? This can’t be undone."
        confirmLabel="Delete"
        onConfirm={() => { setResult('confirmed'); setOpened(false); }}
        onCancel={() => { setResult('cancelled'); setOpened(false); }}
      />
    </section>
  );
}

function MenuFixture() {
  const [last, setLast] = useState('');
  const [showHidden, setShowHidden] = useState(false);
  const [sheetOpen, setSheetOpen] = useState(false);
  const [query, setQuery] = useState('');
  const { sizeClass } = useWindowSizeClass();
  const items: ActionItem[] = [
    { id: 'rename', label: 'Rename', onClick: () => setLast('rename') },
    { id: 'duplicate', label: 'Duplicate', onClick: () => setLast('duplicate') },
    { id: 'show-hidden', label: 'Show Hidden', checked: showHidden, onClick: () => { setShowHidden((v) => !v); setLast('show-hidden'); } },
    { id: 'delete', label: 'Delete', destructive: true, onClick: () => setLast('delete') },
  ];
  const trigger = <Button variant="default">Gallery Actions</Button>;
  const q = query.trim().toLowerCase();
  return (
    <section data-testid="kit-menu">
      {sizeClass === 'compact' ? (
        // As a sheet the gallery's menu is searchable over its four items.
        <>
          <Button variant="default" aria-haspopup="menu" aria-expanded={sheetOpen} onClick={() => setSheetOpen((o) => !o)}>Gallery Actions</Button>
          <ActionSheet
            open={sheetOpen}
            onClose={() => { setSheetOpen(false); setQuery(''); }}
            label="Gallery Actions"
            title="Gallery Actions"
            items={q ? items.filter((i) => i.label.toLowerCase().includes(q)) : items}
            search={{ value: query, onChange: setQuery, total: items.length }}
          />
        </>
      ) : (
        <ActionMenu title="Gallery Actions" items={items}>{trigger}</ActionMenu>
      )}
      <span data-testid="kit-menu-result">{last}</span>
    </section>
  );
}

function RowFixture() {
  return (
    <section data-testid="kit-row">
      <ActionRow
        third={{ id: 'delete', label: 'Delete', destructive: true }}
        secondary={{ id: 'duplicate', label: 'Duplicate' }}
        primary={{ id: 'rename', label: 'Rename' }}
      />
    </section>
  );
}

let toastCount = 0;

function ToastFixture() {
  const show = (sticky: boolean) => {
    toastCount += 1;
    notifications.show({
      title: `Gallery toast ${toastCount}`,
      message: sticky ? 'This one stays until you close it.' : 'This one closes by itself.',
      ...(sticky ? { autoClose: false } : {}),
    });
  };
  return (
    <section data-testid="kit-toast">
      <Button variant="default" onClick={() => show(false)}>Show Toast</Button>
      <Button variant="default" onClick={() => show(true)}>Show Sticky Toast</Button>
    </section>
  );
}

export function DialogsFixtures() {
  return (
    <>
      <ConfirmFixture />
      <MenuFixture />
      <RowFixture />
      <ToastFixture />
    </>
  );
}
