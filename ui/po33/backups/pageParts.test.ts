import { describe, expect, it } from 'vitest';
import type { ObjectSummary } from '../engine';
import type { PendingTake } from '../store';
import type { TakesCard } from './backupFlow';
import { backupDate, canonicalLocale, provisionalSeconds } from './SavedBackups';
import { doneSummary, takesCardView } from './takesCard';

const take = (at: number, over: Partial<PendingTake> = {}): PendingTake => ({ wav: new Uint8Array(1), seconds: 1, recordedAt: at, ...over });
const now = new Date(2026, 2, 7, 12, 0);

describe('takes card', () => {
  it.each<[string, TakesCard, PendingTake[], PendingTake[], object]>([
    ['more after take 1', { kind: 'more' }, [take(1)], [], {
      eyebrow: 'PO-33 Backup · Take 1', title: 'One More Play Needed', rows: ['Take 1: Didn\'t come through in full'],
      actions: ['Record Take 2', 'Save Take 1 WAV', 'Discard Take'],
    }],
    ['resume of two takes', { kind: 'resume' }, [take(new Date(2026, 2, 7, 9, 5).getTime()), take(new Date(2026, 2, 7, 9, 7).getTime())], [], {
      title: '2 Takes Are Waiting', sub: 'You recorded 2 takes, the last today at 09:07. They need one more play of the same backup to finish.',
      actions: ['Record Take 3', 'Save Takes as WAVs', 'Discard Takes'],
    }],
    ['limit: no Record, Start Over', { kind: 'limit' }, [take(1), take(2), take(3)], [], {
      title: 'Still Missing After 3 Takes', actions: ['Save Takes as WAVs', 'Start Over'],
    }],
    ['a different backup: take 1 set aside', { kind: 'different' }, [take(2)], [take(1, { setAside: true })], {
      eyebrow: 'PO-33 Backup · Take 2', title: 'Take 2 Is a Different Backup',
      rows: ["Take 1: Set aside: doesn't match", "Take 2: Didn't come through in full"], actions: ['Record Take 3', 'Save Takes as WAVs', 'Discard Takes'],
    }],
    ['take 2 without a backup records take 2 again', { kind: 'nobackup', latest: take(2), text: 'One channel…' }, [take(1)], [], {
      eyebrow: 'PO-33 Backup · Take 2', title: "Take 2 Didn't Pick Up the Backup", alert: 'One channel…', note: 'Take 1 is still waiting.',
      rows: ["Take 1: Didn't come through in full", 'Take 2: No backup sound'], actions: ['Record Take 2', 'Save Takes as WAVs', 'Discard Take'],
    }],
    ['take 3 that did not line up', { kind: 'unaligned', latest: take(3) }, [take(1), take(2)], [], {
      title: "Take 3 Didn't Line Up", rows: ["Take 1: Didn't come through in full", "Take 2: Didn't come through in full", "Take 3: Didn't line up"],
      actions: ['Record Take 3', 'Save Takes as WAVs', 'Discard Takes'],
    }],
    ['more for a kept take that gave a reason', { kind: 'more', text: 'Compressed…' }, [take(1)], [], {
      title: 'One More Play Needed', alert: 'Compressed…', actions: ['Record Take 2', 'Save Take 1 WAV', 'Discard Take'],
    }],
    ['missing for a kept take that gave a reason', { kind: 'missing', text: 'Compressed…' }, [take(1), take(2)], [], {
      title: 'One Part Still Missing', alert: 'Compressed…', actions: ['Record Take 3', 'Save Takes as WAVs', 'Discard Takes'],
    }],
    ['takes not stored', { kind: 'more', keepFailed: true }, [take(1)], [], {
      keepFailed: "Take 1 couldn't be kept on this device. Save it as a WAV so it isn't lost, then free some space.",
    }],
  ])('%s', (_n, card, chain, aside, want) => {
    const view = takesCardView(card, chain, aside, now);
    expect({ ...view, actions: view.actions.map((a) => a.label) }).toMatchObject(want);
  });
});

describe('done screen', () => {
  it.each([
    ['a take read whole', 0, null],
    // The body passed every check, so the skips did no harm: one message, not "May Be Damaged" beside "checked".
    ['a take read whole although the input skipped', 3, 'The audio input skipped for a moment while recording, but every part of the backup passed its checks, so the skips did no harm.'],
  ])('%s is told as checked', (_n, gaps, note) => {
    expect(doneSummary(gaps, 2, 5)).toEqual({
      summary: 'Backup checked: it read without errors. 2 of 16 pattern slots and 5 of 136 sound slots hold data.',
      skipNote: note,
    });
  });

  // "Backup Recovered From 2 Takes" and its line above already say every check passed.
  it.each([0, 2])('a result joined from takes (gaps %i) says what it holds, not that it was checked again', (gaps) => {
    expect(doneSummary(gaps, 2, 5, true)).toEqual({ summary: '2 of 16 pattern slots and 5 of 136 sound slots hold data.', skipNote: null });
  });
});

describe('saved backups', () => {
  it.each([
    ['en_GB.UTF-8', 'en-GB'],
    ['de_DE@euro', 'de-DE'],
    ['', 'en'],
    ['not a locale!', 'en'],
  ])('locale %j', (tag, want) => {
    expect(canonicalLocale(tag)).toBe(want);
  });

  it('dates: English months by name, a missing time as Date Unknown', () => {
    expect(backupDate(new Date(2026, 11, 24, 7, 3).getTime(), 'en-GB')).toBe('24 Dec 2026, 07:03');
    expect(backupDate(undefined, 'en')).toBe('Date Unknown');
    expect(backupDate(Number.NaN, 'en')).toBe('Date Unknown');
  });

  it.each<[string, ObjectSummary['provisionalHeader'], number | null]>([
    ['valid bounds', { start: 0, end: 46875, byte8: 0, boundsValid: true }, 2],
    ['invalid bounds', { start: 0, end: 46875, byte8: 0, boundsValid: false }, null],
    ['no header', null, null],
  ])('provisional length: %s', (_n, header, secs) => {
    expect(provisionalSeconds({ index: 0, bytes: 10, chunkCount: 1, selectedAgain: false, provisionalHeader: header })).toBe(secs);
  });
});
