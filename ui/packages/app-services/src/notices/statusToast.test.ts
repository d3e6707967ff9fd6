import { beforeEach, describe, expect, it } from 'vitest';
import { cleanNotifications, notificationsStore } from '@mantine/notifications';
import { statusToast } from './statusToast';
import { notifications, showUndoNotice, undoNoticeEntries, dropUndoNotices } from '../shellServices';

const shown = () => {
  const { notifications: list, queue } = notificationsStore.getState();
  return [...list, ...queue];
};

beforeEach(() => {
  for (const n of shown()) notifications.hide(n.id!);
  cleanNotifications();
});

describe('statusToast', () => {
  const cases: Array<['done' | 'partial' | 'failed', string, number | false]> = [
    ['done', 'green', 6000],
    ['partial', 'yellow', false],
    ['failed', 'red', false],
  ];
  it.each(cases)('%s is %s and closes after %s', (state, color, autoClose) => {
    statusToast('transfer-wav-export', 'Saved po32-kit.wav.', state);
    const [n] = shown();
    expect(n).toMatchObject({ id: 'transfer-wav-export', message: 'Saved po32-kit.wav.', color, autoClose });
    expect(n.closeButtonProps).toEqual({ 'aria-label': 'Dismiss' });
  });

  it('a notice under the same id replaces the earlier one', () => {
    statusToast('studio-save', 'Saved po32-bounce.wav.', 'done', 10000);
    statusToast('studio-save', "I couldn't save the WAV. Try again, or choose a different folder.", 'failed');
    statusToast('transfer-decode', 'Loaded 16 sounds and 1 pattern into the Studio.');
    expect(shown().map((n) => [n.id, n.color, n.autoClose])).toEqual([
      ['studio-save', 'red', false],
      ['transfer-decode', 'green', 6000],
    ]);
  });
});

describe('undo notice', () => {
  it('keeps one entry per key and drops a page’s entries', () => {
    showUndoNotice('studio:clear', 'Pattern 3', () => true);
    showUndoNotice('make-a-beat', 'Beat 2', () => true, 'Saved Beat 2 to Pattern 05.');
    showUndoNotice('studio:clear', 'Pattern 4', () => true);
    expect(undoNoticeEntries()).toEqual([
      { key: 'make-a-beat', what: 'Beat 2', text: 'Saved Beat 2 to Pattern 05.' },
      { key: 'studio:clear', what: 'Pattern 4', text: 'Cleared Pattern 4.' },
    ]);
    expect(shown().filter((n) => n.id === 'clear-undo')).toHaveLength(1);
    dropUndoNotices('studio:');
    dropUndoNotices('make-a-beat');
    expect(undoNoticeEntries()).toEqual([]);
    expect(shown().filter((n) => n.id === 'clear-undo')).toHaveLength(0);
  });
});
