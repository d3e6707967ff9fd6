// The least form of the shell services the PO-32 screens call, until the shell provides
// them: master volume, export target, notices with the undo notice, log, review and usage
// counters, preview timing.
import { Listeners } from '@kestrine/native';
import { Button, Group, Menu, Text } from '@mantine/core';
import { isModalOpen, onModalOpenChange } from '@kestrine/ui';
import { UndoNoticeModel, moreUndosText, type UndoEntry } from './notices/undoNotice';
import { notifications as mantineNotifications } from '@mantine/notifications';
import type { ReactNode } from 'react';
import { appLog } from '@kestrine/diagnostics';
import { desktopExportTarget as shellExportTarget } from './export/exportFolder';
import { requestReviewAfterSuccess as shellSuccessMoment } from './review/successMoment';
import { trackEvent, usageReports } from '@kestrine/analytics';
import { startPadProbe } from './padProbe';

// ---- Master volume -------------------------------------------------------------------

export const MASTER_VOLUME_KEY = 'po_master_volume';
export const MASTER_VOLUME_STEPS = 16;

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

/** The stored step 1..16; anything unreadable or out of range reads as 16. */
export function masterVolumeStep(): number {
  let text: string | null = null;
  try {
    text = storage()?.getItem(MASTER_VOLUME_KEY) ?? null;
  } catch {
    text = null;
  }
  if (text === null || text.trim() === '') return MASTER_VOLUME_STEPS;
  const step = Number(text);
  return Number.isInteger(step) && step >= 1 && step <= MASTER_VOLUME_STEPS ? step : MASTER_VOLUME_STEPS;
}

/** 2.5 dB a step below 0 dB at step 16. */
export function masterVolumeGain(step: number = masterVolumeStep()): number {
  return 10 ** (-(MASTER_VOLUME_STEPS - step) * 2.5 / 20);
}

type VolumeListener = (step: number) => void;
const volumeListeners = new Listeners<[number]>();

/** Stores the step (whole, 1..16) and tells the listeners (the master gain node). */
export function setMasterVolumeStep(step: number): number {
  const whole = Math.min(MASTER_VOLUME_STEPS, Math.max(1, Math.round(Number.isFinite(step) ? step : MASTER_VOLUME_STEPS)));
  try {
    storage()?.setItem(MASTER_VOLUME_KEY, String(whole));
  } catch {
    // Not kept across launches, but this run still hears the change.
  }
  volumeListeners.notify(whole);
  return whole;
}

export function onMasterVolume(listener: VolumeListener): () => void {
  return volumeListeners.add(listener);
}

// ---- Export target ---------------------------------------------------------------------

export type ExportTarget = { dir: string | null } | 'cancelled';

/** The user's export folder (confirmed once per run), else Downloads. */
export function desktopExportTarget(): Promise<ExportTarget> {
  return shellExportTarget();
}

// ---- Reporting -------------------------------------------------------------------------

export function log(level: 'error' | 'warn' | 'info', message: string): void {
  appLog(level, message);
}

let reviewSuccesses = 0;

/** One successful export or send: the app's success moment, counted here for the screens' tests. */
export function requestReviewAfterSuccess(): void {
  reviewSuccesses++;
  shellSuccessMoment();
}

export function reviewSuccessCount(): number {
  return reviewSuccesses;
}

/** Usage reports, as far as the user allowed them. */
export function usageEvent(name: string, properties?: Record<string, unknown>): void {
  trackEvent(name, properties);
}
export function usageFailure(name: string, properties: Record<string, unknown> | undefined, error: unknown): void {
  usageReports.captureFailure(name, properties, error);
}

export interface PreviewTiming {
  rendered(seconds: number): void;
  started(context: BaseAudioContext): void;
}

/** The pad-to-sound probe of Diagnostics; none while beta tester mode is off. */
export function previewTiming(): PreviewTiming | null {
  return startPadProbe();
}

// ---- Notices ---------------------------------------------------------------------------

export interface NoticeOptions {
  id: string;
  message: ReactNode;
  color?: string;
  icon?: ReactNode;
  /** Milliseconds, or false to stay until closed. */
  autoClose?: number | false;
  closeButtonLabel?: string;
  onClose?: () => void;
  /** The notice offers an action (Undo): a newer notice leaves it in place. */
  action?: string;
}

const shown = new Set<string>();

export const notifications = {
  /** Shows the notice, or replaces the one shown under the same id. */
  show(options: NoticeOptions): void {
    const data = {
      id: options.id,
      message: options.message,
      color: options.color,
      icon: options.icon,
      ...(options.action ? { 'data-action': options.action } : {}),
      autoClose: options.autoClose ?? false,
      withCloseButton: true,
      closeButtonProps: { 'aria-label': options.closeButtonLabel ?? 'Dismiss' },
      onClose: () => {
        shown.delete(options.id);
        options.onClose?.();
      },
    };
    if (shown.has(options.id)) mantineNotifications.update(data);
    else mantineNotifications.show(data);
    shown.add(options.id);
  },
  update(options: NoticeOptions): void {
    notifications.show(options);
  },
  hide(id: string): void {
    shown.delete(id);
    mantineNotifications.hide(id);
  },
  isShown(id: string): boolean {
    return shown.has(id);
  },
};

// ---- The undo notice -------------------------------------------------------------------

const UNDO_NOTICE_ID = 'clear-undo';

const undoModel = new UndoNoticeModel(
  { now: () => performance.now(), setTimeout: (fn, ms) => setTimeout(fn, ms), clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>) },
  () => renderUndoNotice(),
);
let watchingModals: (() => void) | null = null;

function UndoMoreMenu() {
  const entries = undoModel.listed;
  const n = undoModel.more;
  return (
    <Menu position="top-end" withinPortal onOpen={() => undoModel.setPaused('menu', true)} onClose={() => undoModel.setPaused('menu', false)}>
      <Menu.Target>
        <Button size="xs" variant="subtle" aria-label={moreUndosText(n)} title={moreUndosText(n)}>{`+${n}`}</Button>
      </Menu.Target>
      <Menu.Dropdown aria-label="Undo a Change">
        <Menu.Label>Undo a Change</Menu.Label>
        {entries.map((e) => (
          <Menu.Item key={e.key} onClick={() => void undoEntry(e)}>{e.text}</Menu.Item>
        ))}
      </Menu.Dropdown>
    </Menu>
  );
}

function renderUndoNotice(): void {
  const entry = undoModel.newest;
  if (!entry) {
    undoModel.setPaused('menu', false);
    notifications.hide(UNDO_NOTICE_ID);
    return;
  }
  if (!watchingModals) {
    watchingModals = onModalOpenChange((open) => undoModel.setPaused('modal', open));
    undoModel.setPaused('modal', isModalOpen());
  }
  notifications.show({
    id: UNDO_NOTICE_ID,
    // The model's own countdown closes it, so it can wait while a dialog is open.
    autoClose: false,
    closeButtonLabel: 'Dismiss',
    // Closing the notice gives up every undo it offered.
    onClose: () => undoModel.close(),
    message: (
      <Group justify="space-between" wrap="nowrap" gap="xs">
        <Text size="sm">{entry.text}</Text>
        <Group gap={4} wrap="nowrap">
          <Button size="xs" variant="subtle" onClick={() => void undoEntry(entry)}>Undo</Button>
          {undoModel.more > 0 ? <UndoMoreMenu /> : null}
        </Group>
      </Group>
    ),
  });
}

async function undoEntry(entry: UndoEntry): Promise<void> {
  let ok = false;
  try {
    ok = await undoModel.undo(entry);
  } catch (error) {
    log('error', `[Undo ${entry.what}] ${error instanceof Error ? error.message : String(error)}`);
    return;
  }
  if (!ok) {
    notifications.show({ id: 'undo-refused', message: `Not undone: ${entry.what} changed.`, color: 'red', autoClose: 6000, closeButtonLabel: 'Dismiss' });
  }
}

/** Shows or extends the single undo notice; a newer entry under the same key replaces the older. */
export function showUndoNotice(key: string, what: string, restore: UndoEntry['restore'], text = `Cleared ${what}.`): void {
  undoModel.add({ key, what, text, restore });
}

/** Drops a page's entries when it closes. */
export function dropUndoNotices(prefix: string): void {
  undoModel.drop((e) => e.key.startsWith(prefix));
}

export function undoNoticeEntries(): ReadonlyArray<Pick<UndoEntry, 'key' | 'what' | 'text'>> {
  return undoModel.entries.map(({ key, what, text }) => ({ key, what, text }));
}
