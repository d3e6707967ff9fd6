// Make a Beat: six beats at a time for the Studio's sounds, auditioned through the sequencer,
// with locks, roles and the save into one pattern or a 4-Bar Loop.
import { useEffect, useMemo, useState } from 'react';
import { Button, Group, NativeSelect, Stack, Text } from '@mantine/core';
import { AdaptiveChoice, DestructiveConfirm, ResponsiveDialog, Switch } from '@kestrine/ui';
import { BEAT_ROLES, BEAT_ROLE_LABELS, beatGenre, beatGenres, beatToPattern, type Beat, type BeatLock, type BeatRole } from '@kestrine/dsp';
import { beatTexts, genreTiming, loopOffer, rolesSummary, saveTargets, sharedLaneCount } from '../makeABeat';
import type { StudioController, UndoFunction } from './studioController';
import {
  beatOptions, beatVoices, beatsOf, beatsToSave, dropChangedLocks, isLocked, panelMemory, rememberPanel, rememberRoles,
  rolesFor, rowLocks, timingOf, toggleLocks, type DensityChoice, type FillChoice, type PanelMemory,
} from './makeABeatState';
import { two } from './faceplateModel';

export interface MakeABeatPanelProps {
  studio: StudioController<unknown>;
  opened: boolean;
  onClose: () => void;
  onSaved: (key: string, what: string, undo: UndoFunction, text: string) => void;
}

const STEPS = Array.from({ length: 16 }, (_, i) => i);

function BeatGrid({ beat, voices, names, locks, onLock }: {
  beat: Beat; voices: ReturnType<typeof beatVoices>; names: readonly string[]; locks: BeatLock[] | null;
  onLock?: (group: BeatLock[]) => void;
}) {
  const cell = (s: number, voice: number | 'accent') => {
    const hit = voice === 'accent' ? beat.steps[s]?.accent : beat.steps[s]?.hits.find((h) => h.voice === voice);
    const locked = locks ? isLocked(locks, s, voice) : false;
    const repeat = voice !== 'accent' && hit && typeof hit === 'object' && hit.repeat > 1 ? `×${hit.repeat}` : '';
    const label = `${voice === 'accent' ? 'Accent' : `Sound ${two(voice)}`}, step ${s + 1}`;
    return onLock ? (
      <button key={s} type="button" className="po32-BeatCell" aria-label={label} aria-pressed={locked} data-hit={hit ? true : undefined} onClick={() => onLock([{ step: s, voice }])}>
        {repeat}
      </button>
    ) : (
      <span key={s} className="po32-BeatCell" data-hit={hit ? true : undefined}>{repeat}</span>
    );
  };
  const rowName = (voice: number | 'accent') => (voice === 'accent' ? 'Accent' : `${two(voice)} ${names[voice - 1] ?? ''}`);
  return (
    <div className="po32-BeatGrid">
      {[...voices.map((v) => v.id as number | 'accent'), 'accent' as const].map((voice) => (
        <div key={String(voice)} className="po32-BeatGrid-row">
          {onLock ? (
            <button type="button" className="po32-BeatGrid-name" onClick={() => onLock(rowLocks(voices, voice))}>{rowName(voice)}</button>
          ) : (
            <span className="po32-BeatGrid-name">{rowName(voice)}</span>
          )}
          {STEPS.map((s) => cell(s, voice))}
        </div>
      ))}
    </div>
  );
}

export function MakeABeatPanel({ studio, opened, onClose, onSaved }: MakeABeatPanelProps) {
  const names = studio.voiceNames;
  const [mem, setMem] = useState<PanelMemory>(() => panelMemory(names));
  const [roleState, setRoleState] = useState(() => rolesFor(names));
  const [chosen, setChosen] = useState<number | null>(null);
  const [playing, setPlaying] = useState<number | null>(null);
  const [useGenre, setUseGenre] = useState(true);
  const [saveAs, setSaveAs] = useState<'one' | 'loop'>('one');
  const [target, setTarget] = useState<number | null>(null);
  const [view, setView] = useState<'panel' | 'roles'>('panel');
  const [confirm, setConfirm] = useState<{ targets: number[] } | null>(null);
  const [note, setNote] = useState<string | null>(null);

  useEffect(() => rememberPanel(mem), [mem]);
  // Closing ends the audition.
  useEffect(() => () => studio.auditionBeat(null), [studio]);

  const voices = useMemo(() => beatVoices(roleState.roles), [roleState.roles]);
  const options = beatOptions(mem.density, mem.fills);
  const beats = useMemo(() => beatsOf(mem.genre, voices, mem.current, options), [mem.genre, voices, mem.current, options.density, options.fills]); // eslint-disable-line react-hooks/exhaustive-deps
  const genre = beatGenre(mem.genre) ?? beatGenres[0];
  const timing = timingOf(mem.genre, useGenre, studio.tempo, studio.swing);
  const targets = saveTargets(Array.from({ length: 16 }, (_, i) => studio.isPatternEmpty(i + 1)));
  const a = target ?? targets[0].number;
  const b = targets.find((t) => t.number !== a)?.number ?? a;
  const offer = loopOffer(studio.chain.length, targets.length >= 2);
  const loop = saveAs === 'loop' && offer.offered ? { a, b } : null;
  const chosenBeat = chosen !== null ? beats[chosen] ?? null : null;

  const audition = (i: number | null) => {
    setPlaying(i);
    if (i === null || !beats[i]) {
      studio.auditionBeat(null);
      return;
    }
    studio.auditionBeat({ pattern: beatToPattern(beats[i]), tempo: timing.tempo, swing: timing.swing }, beats.map(beatToPattern));
  };

  const update = (patch: Partial<PanelMemory>) => {
    // With locks, a change of genre, density or fills varies the chosen beat.
    const rebase = mem.locks.length > 0 && chosenBeat ? { current: { number: mem.current.number, base: chosenBeat, locks: mem.locks } } : {};
    setMem({ ...mem, ...rebase, ...patch });
    setChosen(null);
    audition(null);
  };
  const anotherSet = () => {
    const current = { number: mem.current.number + 1, base: mem.locks.length > 0 ? chosenBeat : null, locks: mem.locks.length > 0 ? mem.locks : [] };
    setMem({ ...mem, history: [...mem.history, mem.current], current });
    setChosen(null);
    audition(null);
  };
  const previousSet = () => {
    const prev = mem.history[mem.history.length - 1];
    if (!prev) return;
    setMem({ ...mem, history: mem.history.slice(0, -1), current: prev });
    setChosen(null);
    audition(null);
  };
  const setRoles = (roles: BeatRole[] | null) => {
    const next = roles ? { ...roleState, roles, edited: true } : rolesFor((rememberRoles(names, null), names));
    if (roles) rememberRoles(names, roles);
    const { locks, dropped } = dropChangedLocks(mem.locks, roleState.roles, next.roles);
    setNote(dropped > 0 ? beatTexts.droppedLocks(dropped) : null);
    setMem({ ...mem, locks });
    setRoleState(next);
    setChosen(null);
    audition(null);
  };

  const save = (confirmed: boolean) => {
    if (!chosenBeat || chosen === null) return;
    const wanted = loop ? [loop.a, loop.b] : [a];
    const taken = wanted.filter((n) => !studio.isPatternEmpty(n));
    if (taken.length > 0 && !confirmed) {
      setConfirm({ targets: taken });
      return;
    }
    const { beats: toSave, append } = beatsToSave(chosenBeat, voices, options, timing.tempo, loop, a);
    studio.auditionBeat(null);
    const undo = studio.saveBeats(toSave, { append, swing: useGenre ? timing.swing : undefined });
    const n = chosen + 1;
    onSaved('make-a-beat', `Beat ${n}`, undo, loop ? beatTexts.savedLoop(n, loop.a, loop.b) : beatTexts.savedOne(n, a));
    onClose();
  };

  const lockCount = mem.locks.length;
  const shared = sharedLaneCount(voices);

  const rolesView = (
    <Stack gap="sm">
      <Button variant="subtle" size="compact-sm" onClick={() => setView('panel')} style={{ alignSelf: 'flex-start' }}>{beatTexts.backToPanel}</Button>
      <Text size="sm">{beatTexts.rolesIntro}</Text>
      {[0, 1, 2, 3].map((lane) => {
        const sounds = [lane + 1, lane + 5, lane + 9, lane + 13];
        const main = [...new Set(sounds.map((s) => roleState.roles[s - 1]).filter((r) => r !== 'other'))];
        return (
          <div key={lane} className="po32-RolesLane">
            <Text fw={600} size="sm">{beatTexts.lane(lane + 1, sounds)}</Text>
            {sounds.map((s) => (
              <NativeSelect
                key={s}
                size="xs"
                label={`${two(s)} ${names[s - 1]}`}
                aria-label={beatTexts.roleFor(s, names[s - 1])}
                value={roleState.roles[s - 1]}
                data={BEAT_ROLES.map((r) => ({ value: r, label: BEAT_ROLE_LABELS[r] }))}
                onChange={(e) => {
                  const roles = [...roleState.roles];
                  roles[s - 1] = e.currentTarget.value as BeatRole;
                  setRoles(roles);
                }}
              />
            ))}
            {main.length > 1 ? <Text size="xs" c="dimmed">{beatTexts.takeTurns(main.map((r) => BEAT_ROLE_LABELS[r]).join(', ').replace(/, ([^,]*)$/, ' and $1'))}</Text> : null}
          </div>
        );
      })}
      <Text size="xs" c="dimmed">{beatTexts.othersOut}</Text>
      <Group gap="xs">
        <Button variant="default" size="compact-sm" onClick={() => setRoles(null)}>{beatTexts.resetGuesses}</Button>
        <Button size="compact-sm" onClick={() => setView('panel')}>{beatTexts.done}</Button>
      </Group>
    </Stack>
  );

  const panelView = (
    <Stack gap="sm">
      <Text size="sm">{beatTexts.intro}</Text>
      <NativeSelect
        label="Genre"
        value={mem.genre}
        data={beatGenres.map((g) => ({ value: g.id, label: g.label }))}
        onChange={(e) => update({ genre: e.currentTarget.value })}
      />
      <Group gap="md" grow>
        <AdaptiveChoice label="Density" value={mem.density} onChange={(v) => update({ density: v as DensityChoice })}
          data={[{ value: 'sparse', label: 'Sparse' }, { value: 'medium', label: 'Medium' }, { value: 'busy', label: 'Busy' }]} />
        <AdaptiveChoice label="Fills" value={mem.fills} onChange={(v) => update({ fills: v as FillChoice })}
          data={[{ value: 'off', label: 'Off' }, { value: 'some', label: 'Some' }, { value: 'more', label: 'More' }]} />
      </Group>
      <Text size="sm">{rolesSummary(voices)}</Text>
      <Text size="xs" c="dimmed">
        {shared > 0 ? beatTexts.lanesShared(shared) : ''}
        {roleState.fromHouseKit && !roleState.edited ? beatTexts.guessedFromHouseKit : beatTexts.guessedFromNames}
      </Text>
      <Button variant="subtle" size="compact-sm" style={{ alignSelf: 'flex-start' }} onClick={() => setView('roles')}>{beatTexts.editRoles}</Button>
      {note ? <Text size="sm" c="orange">{note}</Text> : null}
      <Group justify="space-between">
        <Text fw={600}>{beatTexts.set(mem.current.number)}</Text>
        <Group gap="xs">
          <Button variant="default" size="compact-sm" disabled={mem.history.length === 0} onClick={previousSet}>{beatTexts.previousSet}</Button>
          <Button variant="default" size="compact-sm" onClick={anotherSet}>{beatTexts.anotherSet}</Button>
        </Group>
      </Group>
      {lockCount > 0 ? (
        <Group gap="xs">
          <Text size="sm">{beatTexts.lockedStay(lockCount)}</Text>
          <Button variant="subtle" size="compact-sm" onClick={() => setMem({ ...mem, locks: [] })}>{beatTexts.unlockAll}</Button>
        </Group>
      ) : null}
      <div className="po32-Beats">
        {beats.map((beat, i) => (
          <div key={`${mem.current.number}-${i}`} className="po32-Beat" data-chosen={chosen === i || undefined}>
            <Group justify="space-between" gap="xs">
              <Button
                variant={chosen === i ? 'filled' : 'default'}
                size="compact-sm"
                aria-pressed={chosen === i}
                onClick={() => {
                  setChosen(i);
                  audition(i);
                }}
              >
                {beatTexts.beat(i + 1)}
              </Button>
              <Button variant="subtle" size="compact-sm" aria-label={`${playing === i ? beatTexts.stop : beatTexts.play} ${beatTexts.beat(i + 1)}`} onClick={() => audition(playing === i ? null : i)}>
                {playing === i ? beatTexts.stop : beatTexts.play}
              </Button>
            </Group>
            <BeatGrid beat={beat} voices={voices} names={names} locks={chosen === i ? mem.locks : null}
              onLock={chosen === i ? (group) => setMem({ ...mem, locks: toggleLocks(mem.locks, group) }) : undefined} />
          </div>
        ))}
      </div>
      <Text size="xs" c="dimmed">{beatTexts.lockHelp}</Text>
      <Switch label={beatTexts.useTiming(genreTiming(genre).tempo, genreTiming(genre).swing)} checked={useGenre} onChange={setUseGenre} captionSide="right" />
      <Text size="sm">{beatTexts.timing(genre, studio.tempo, studio.swing)}</Text>
      <Text size="xs" c="dimmed">{beatTexts.timingNote}</Text>
      <Text size="xs">{beatTexts.onDevice(timing.tempo, timing.swing)}</Text>
      <Text size="xs" c="dimmed">{beatTexts.tempoNote}</Text>
      <AdaptiveChoice label="Save As" value={saveAs} onChange={(v) => setSaveAs(v as 'one' | 'loop')}
        data={[{ value: 'one', label: beatTexts.onePattern }, { value: 'loop', label: beatTexts.fourBarLoop, disabled: !offer.offered }]} />
      {!offer.offered ? <Text size="xs" c="dimmed">{offer.reason}</Text> : null}
      <NativeSelect
        label="Save to"
        value={String(a)}
        data={targets.map((t) => ({ value: String(t.number), label: beatTexts.toPattern(t.number, t.empty) }))}
        onChange={(e) => setTarget(Number(e.currentTarget.value))}
      />
      {loop && chosen !== null ? <Text size="sm">{beatTexts.loopDescription(chosen + 1, loop.a, loop.b, studio.chain.length)}</Text> : null}
    </Stack>
  );

  const saveLabel = loop ? beatTexts.saveToBoth(loop.a, loop.b) : beatTexts.saveTo(a);
  const footer = view === 'panel' ? (
    <Group justify="flex-end" gap="xs">
      {chosen === null ? <Text size="xs" c="dimmed">{beatTexts.chooseBeat}</Text> : null}
      <Button variant="default" onClick={onClose}>{beatTexts.cancel}</Button>
      <Button disabled={chosen === null} onClick={() => save(false)}>{saveLabel}</Button>
    </Group>
  ) : undefined;

  const two_ = (confirm?.targets.length ?? 0) > 1;
  return (
    <>
      <ResponsiveDialog opened={opened} onClose={onClose} title={view === 'panel' ? beatTexts.title : beatTexts.roles} kind="editor" footer={footer}>
        {view === 'panel' ? panelView : rolesView}
      </ResponsiveDialog>
      {confirm && chosen !== null ? (
        <DestructiveConfirm
          opened
          onCancel={() => setConfirm(null)}
          title={two_ ? beatTexts.replaceBothTitle(confirm.targets[0], confirm.targets[1]) : beatTexts.replaceTitle(confirm.targets[0])}
          message={beatTexts.replaceBody(
            two_ ? `Patterns ${two(confirm.targets[0])} and ${two(confirm.targets[1])}` : `Pattern ${two(confirm.targets[0])}`, chosen + 1, two_)}
          confirmLabel={two_ ? beatTexts.replaceBoth : beatTexts.replaceAction(confirm.targets[0])}
          cancelLabel={two_ ? beatTexts.keepBoth : beatTexts.keepAction(confirm.targets[0])}
          onConfirm={() => {
            setConfirm(null);
            save(true);
          }}
        />
      ) : null}
    </>
  );
}

