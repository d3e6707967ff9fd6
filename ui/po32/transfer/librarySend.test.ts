import { describe, expect, it } from 'vitest';
import { emptyPattern } from '../kit';
import type { LibraryItem, LibraryItemStatus } from '../library/libraryRecords';
import type { StudioSnapshot } from '../studio/studioModel';
import { SendSession, type SendHost } from './sendFlow';
import {
  REPLACE_GUARD_MS, UNTESTED_RESTORE, backupTempoNote, exportLibraryItemWav, libraryFileName, librarySendKind, snapshotSendTempo,
  type ItemExportDeps,
} from './librarySend';

const item = (type: LibraryItem['type'], name: string, data: unknown = {}): LibraryItem =>
  ({ id: `id-${name}`, name, type, data, tags: [], favorite: false, createdAt: 0, modifiedAt: 0 }) as unknown as LibraryItem;

/** A pattern with one step of sound `instrument`, at `tempo` when given. */
function patternWith(patternNumber: number, instrument: number, tempo?: number) {
  const p = emptyPattern();
  p.lanes[(instrument - 1) % 4][0] = { ...p.lanes[(instrument - 1) % 4][0], instrument };
  return { patternNumber, lanes: p.lanes, accents: p.accents, ...(tempo === undefined ? {} : { tempo }) };
}

describe('Library items on the Transfer page', () => {
  it.each([
    ['kit', 'Deep House!', null, 'kit', 'po32-kit-deep-house-.wav'],
    ['voice', 'Kick 909', 3, 'sound', 'po32-voice-kick-909-sound-3.wav'],
    ['snapshot', 'Live Set.v2', null, 'backup', 'po32-backup-live-set.v2.wav'],
    ['snapshot', '***', null, 'backup', 'po32-backup--.wav'],
    ['kit', '', null, 'kit', 'po32-kit-kit.wav'],
  ] as const)('%s “%s”', (type, name, slot, kind, file) => {
    expect(librarySendKind(type)).toBe(kind);
    expect(libraryFileName({ type, name }, slot)).toBe(file);
  });

  it('does not send patterns', () => expect(librarySendKind('pattern')).toBeNull());

  it('a backup whose chain starts with pattern 3 at 90 BPM sends at 90 and says so', () => {
    const snapshot = {
      tempo: 124,
      patternChain: [2, 0],
      patterns: [patternWith(0, 1), patternWith(1, 2), patternWith(2, 3, 90)],
    } as unknown as StudioSnapshot;
    expect(snapshotSendTempo(snapshot)).toBe(90);
    expect(backupTempoNote(snapshot)).toBe('Your PO-32 plays every pattern at one tempo. Hold bpm and turn B to 90 BPM.');
    expect(backupTempoNote({ ...snapshot, patterns: snapshot.patterns.slice(0, 2) })).toBeNull();
    // Without a chain the first pattern with steps leads; tempos are clamped.
    expect(snapshotSendTempo({ tempo: 300, patterns: [patternWith(4, 1)] } as unknown as StudioSnapshot)).toBe(240);
  });
});

function session(status: LibraryItemStatus) {
  const c = { now: 0, sent: [] as string[], unavailable: [] as string[] };
  const host: SendHost = {
    selected: 0,
    patternNumber: 1,
    renderTransfer: async () => new Float32Array(10),
  };
  const s = new SendSession(host, {
    player: {
      play: (id) => {
        c.sent.push(id);
        return { done: Promise.resolve({ ended: true, interrupted: false }), stop() {}, position: () => null };
      },
    },
    succeeded: () => {},
    saveTransferWav: async () => ({ receipt: '' }),
    now: () => c.now,
    setInterval: () => 0,
    clearInterval: () => {},
    library: {
      status: async () => status,
      render: async () => new Float32Array(44100),
      unavailable: (st) => c.unavailable.push(st),
    },
  });
  return { s, c };
}

describe('sending a Library backup', () => {
  it('asks before replacing, and ignores Replace and Restore for 600 ms', async () => {
    const { s, c } = session('live');
    await s.openItem(item('snapshot', 'Set'));
    expect(s.state).toMatchObject({ kind: 'backup', what: 'Set', fileName: 'po32-backup-set.wav' });
    c.now = 1000;
    await s.requestPlay();
    expect(s.state?.askingReplace).toBe(1000);
    expect(c.sent).toEqual([]);
    c.now = 1000 + REPLACE_GUARD_MS - 1;
    await s.confirmReplace();
    expect(c.sent).toEqual([]);
    c.now = 1000 + REPLACE_GUARD_MS;
    await s.confirmReplace();
    expect(c.sent).toEqual(['library-id-Set']);
    expect(s.state).toMatchObject({ phase: 'done', askingReplace: null });
  });

  it.each(['deleted', 'gone'] as const)('an item that was %s closes the dialog and sends nothing', async (status) => {
    const { s, c } = session(status);
    await s.openItem(item('kit', 'Old'));
    expect(s.state).toBeNull();
    expect(c.unavailable).toEqual([status]);
    expect(c.sent).toEqual([]);
  });
});

describe('exporting a Library item as a transfer WAV', () => {
  /** Statuses read in turn, a render and a save that answer as told; the calls are kept. */
  function deps(statuses: LibraryItemStatus[], save: 'cancelled' | Error | null = null, render: Error | null = null) {
    const calls: string[] = [];
    const d: ItemExportDeps = {
      status: async () => {
        calls.push('status');
        return statuses.shift() ?? 'live';
      },
      render: (it, selected) => {
        calls.push(`render ${it.type} ${selected}`);
        return render ? Promise.reject(render) : Promise.resolve(new Float32Array(4));
      },
      save: async (_pcm, fileName) => {
        calls.push(`save ${fileName}`);
        if (save instanceof Error) throw save;
        return save ?? { receipt: `Saved ${fileName} to /home/u/Downloads.` };
      },
    };
    return { d, calls };
  }

  it.each([
    ['a kit is saved under its name', item('kit', 'Deep'), [], { saved: 'Saved po32-kit-deep.wav to /home/u/Downloads.' },
      ['status', 'render kit 5', 'status', 'save po32-kit-deep.wav']],
    ['a sound goes to the selected sound', item('voice', 'Kick'), [], { saved: 'Saved po32-voice-kick-sound-5.wav to /home/u/Downloads.' },
      ['status', 'render voice 5', 'status', 'save po32-voice-kick-sound-5.wav']],
    ['a backup adds the untested-restore warning', item('snapshot', 'Set'), [],
      { saved: `Saved po32-backup-set.wav to /home/u/Downloads. ${UNTESTED_RESTORE}` }, ['status', 'render snapshot 5', 'status', 'save po32-backup-set.wav']],
    ['an item deleted before the render is not rendered', item('kit', 'Gone'), ['deleted'], { unavailable: 'deleted' }, ['status']],
    ['an item gone while rendering is not saved', item('kit', 'Late'), ['live', 'gone'], { unavailable: 'gone' },
      ['status', 'render kit 5', 'status']],
  ] as const)('%s', async (_, it_, statuses, outcome, calls) => {
    const { d, calls: seen } = deps([...statuses]);
    expect(await exportLibraryItemWav(it_, 5, d)).toEqual(outcome);
    expect(seen).toEqual(calls);
  });

  it.each([
    ['a cancelled save', 'cancelled' as const, null, { cancelled: true }],
    ['a failed save', new Error('disk full'), null, { failed: "I couldn't save the WAV. Try again, or choose a different folder." }],
    ['a failed render', null, new Error('render failed'), { failed: "I couldn't save the WAV. Try again, or choose a different folder." }],
  ])('%s', async (_, save, render, outcome) => {
    const { d } = deps([], save, render);
    expect(await exportLibraryItemWav(item('kit', 'K'), 1, d)).toEqual(outcome);
  });

  it('a pattern has no transfer audio and renders nothing', async () => {
    const { d, calls } = deps([]);
    expect(await exportLibraryItemWav(item('pattern', 'P'), 1, d)).toHaveProperty('failed');
    expect(calls).toEqual([]);
  });
});
