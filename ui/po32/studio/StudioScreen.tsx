// The Studio screen: toolbar, faceplate, sound editor, sequencer, chain and status line. Every
// control calls the Studio controller; the screen keeps only its view state.
import { memo, useCallback, useEffect, useMemo, useState } from 'react';
import { Alert, Button, Group, Loader, Text } from '@mantine/core';
import {
  ActionMenu, HoverTooltip, Knob, Section, isTextEntry, useCoarsePointer, useWindowSizeClass, type ActionItem,
} from '@kestrine/ui';
import { notifications, showUndoNotice } from '../client';
import { useStudio } from './useStudio';
import type { StudioController, UndoFunction } from './studioController';
import { Faceplate } from './Faceplate';
import { SoundEditor } from './SoundEditor';
import { SequencerGrid, type GridActions } from './SequencerGrid';
import { MakeABeatPanel } from './MakeABeatPanel';
import {
  initialFaceplate, parseSwing, parseTempo, parseVelocity, patternHeader, soundHeader, statusLineText, two, typedEntry,
  type FaceplateView,
} from './faceplateModel';
import './studio.css';

/** Offers an undo function on the undo notice; a refused undo says so in red for 6 s. */
export function offerUndo(key: string, what: string, undo: UndoFunction | null, text?: string): void {
  if (!undo) return;
  showUndoNotice(key, what, () => {
    const ok = undo();
    if (!ok) notifications.show({ id: 'undo-refused', message: `Not undone: ${what} changed.`, color: 'red', autoClose: 6000, closeButtonLabel: 'Dismiss' });
    return ok;
  }, text);
}

function useStudioKeys(studio: StudioController<unknown>) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.repeat || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey || e.defaultPrevented) return;
      if (isTextEntry(document.activeElement)) return;
      if (e.key === ' ' || e.code === 'Space') {
        e.preventDefault();
        if (studio.loopPreview) studio.setLoopPreview(false);
        else void studio.togglePlay();
      } else if (e.key === 'p' || e.key === 'P') {
        e.preventDefault();
        void studio.previewCurrent();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [studio]);
}

function StatusLine({ studio }: { studio: StudioController<unknown> }) {
  const { sizeClass } = useWindowSizeClass();
  const small = sizeClass === 'compact';
  const [dropped, setDropped] = useState<string | null>(null);
  const text = statusLineText(studio.status);
  useEffect(() => {
    if (!small) return;
    if (studio.statusFailed && text) {
      notifications.show({ id: 'studio-failure', message: text, color: 'red', autoClose: false, closeButtonLabel: 'Dismiss' });
      return;
    }
    // On small screens a plain status goes after 5 s.
    const t = setTimeout(() => setDropped(text), 5000);
    return () => clearTimeout(t);
  }, [small, text, studio.statusFailed]);
  if (studio.statusFailed && text) {
    return <Alert color="red" variant="light" className="po32-Status" role="alert" data-testid="studio-status">{text}</Alert>;
  }
  const shown = small && dropped === text ? '' : text;
  return <Text className="po32-Status" role="status" data-testid="studio-status" ff="monospace" size="sm">{shown || '\u00a0'}</Text>;
}

interface ToolbarState {
  playing: boolean;
  loopPreview: boolean;
  canUndo: boolean;
  canRedo: boolean;
  busy: boolean;
  chainMode: boolean;
  tempo: number;
  swing: number;
  velocity: number;
}

// Memoised on what it shows: the Studio object itself never changes.
const Toolbar = memo(function Toolbar({ studio }: { studio: StudioController<unknown> } & ToolbarState) {
  const playing = studio.isPlaying || studio.loopPreview;
  const touch = useCoarsePointer();
  return (
    <div className="po32-Toolbar" role="toolbar" aria-label="Studio">
      <Group gap="xs" wrap="wrap">
        <HoverTooltip label={touch ? (playing ? 'Stop' : 'Play') : `${playing ? 'Stop' : 'Play'} (Space)`}>
          <Button
            onClick={() => {
              if (studio.loopPreview) studio.setLoopPreview(false);
              else void studio.togglePlay();
            }}
          >
            {playing ? 'Stop' : 'Play'}
          </Button>
        </HoverTooltip>
        <HoverTooltip label="Preview (P)">
          <Button variant="default" onClick={() => void studio.previewCurrent()}>Preview</Button>
        </HoverTooltip>
        <Button variant={studio.loopPreview ? 'filled' : 'default'} aria-pressed={studio.loopPreview} onClick={() => studio.setLoopPreview(!studio.loopPreview)}>
          Loop Preview
        </Button>
        <Button variant="default" disabled={!studio.canUndo} onClick={() => studio.undo()}>Undo</Button>
        <Button variant="default" disabled={!studio.canRedo} onClick={() => studio.redo()}>Redo</Button>
        <HoverTooltip label={studio.playMode === 'chain' ? 'Bounce the chain to a WAV' : 'Bounce the pattern (x2 loops) to a WAV'}>
          <Button variant="default" loading={studio.busy} onClick={() => void studio.bounce()}>Bounce</Button>
        </HoverTooltip>
      </Group>
      <Group gap="md" wrap="wrap" className="po32-Toolbar-values">
        <Knob
          label="Tempo"
          size="sm"
          value={studio.tempo}
          min={60}
          max={240}
          step={1}
          defaultValue={120}
          format={(v) => `${v} BPM`}
          parse={typedEntry(studio.tempo, parseTempo)}
          onChange={(v) => studio.setTempo(v)}
        />
        <Knob
          label="Swing"
          size="sm"
          value={studio.swing}
          min={0}
          max={12}
          step={1}
          defaultValue={0}
          format={(v) => `${v} of 12`}
          parse={parseSwing}
          onChange={(v) => studio.setSwing(v)}
        />
        <Knob
          label="Velocity"
          size="sm"
          value={studio.velocity}
          min={1}
          max={127}
          step={1}
          defaultValue={100}
          format={String}
          parse={parseVelocity}
          onChange={(v) => studio.setVelocity(v)}
        />
      </Group>
    </div>
  );
});

const Chain = memo(function Chain({ studio }: {
  studio: StudioController<unknown>; chain: readonly number[]; playing: boolean; position: number; patternNumber: number;
}) {
  const chain = studio.chain;
  const touch = useCoarsePointer();
  const playingPos = studio.isPlaying && !studio.patternOnly ? studio.chainPlayPos : -1;
  const full = chain.length >= 16;
  const entryItems = (i: number, n: number): ActionItem[] => [
    { id: 'open', label: `Open Pattern ${two(n)}`, onClick: () => studio.setPatternNumber(n) },
    { id: 'earlier', label: 'Move Earlier', disabled: i === 0, onClick: () => studio.moveChainEntry(i, -1) },
    { id: 'later', label: 'Move Later', disabled: i === chain.length - 1, onClick: () => studio.moveChainEntry(i, 1) },
    {
      id: 'remove', label: 'Remove', destructive: true,
      onClick: () => offerUndo('chain-remove', 'the chain', studio.removeChainEntry(i), `Removed Pattern ${n} from the chain.`),
    },
  ];
  const playLabel = studio.isPlaying ? 'Stop' : chain.length > 0 ? 'Play Chain' : `Play Pattern ${two(studio.patternNumber)}`;
  return (
    <Section title="Chain" className="po32-Chain">
      {chain.length === 0 ? (
        <Text size="sm" c="dimmed">No chain yet. Add the current pattern with + Pattern, or hold pattern on the faceplate and tap pads.</Text>
      ) : (
        <>
          <ol className="po32-Chain-list" aria-label="Chain">
            {chain.map((n, i) => (
              <li key={i} data-playing={playingPos === i || undefined}>
                <ActionMenu title={`Chain step ${i + 1}: Pattern ${two(n)}`} items={entryItems(i, n)}>
                  <button type="button" className="po32-Chain-entry" aria-current={playingPos === i ? 'step' : undefined}>{two(n)}</button>
                </ActionMenu>
              </li>
            ))}
          </ol>
          {chain.length >= 2 ? (
            <Text size="xs" c="dimmed">
              {touch ? 'Tap a step in the chain for its actions, or hold and drag it to move it.' : 'Click a step in the chain for its actions, or drag it to move it.'}
            </Text>
          ) : null}
        </>
      )}
      <Group gap="xs" mt="xs">
        <Button size="compact-sm" variant="default" onClick={() => void studio.togglePlay()}>{playLabel}</Button>
        <Button size="compact-sm" variant="default" disabled={full} onClick={() => studio.appendToChain(studio.patternNumber)}>
          {`+ Pattern ${two(studio.patternNumber)}`}
        </Button>
        <Button size="compact-sm" variant="default" disabled={chain.length === 0} onClick={() => offerUndo('clear-chain', 'the chain', studio.clearChain())}>
          Clear Chain
        </Button>
      </Group>
    </Section>
  );
});

export function StudioScreen() {
  const studio = useStudio();
  const [view, setView] = useState<FaceplateView>(initialFaceplate);
  const [knobText, setKnobText] = useState<string | null>(null);
  const [beatOpen, setBeatOpen] = useState(false);
  const touch = useCoarsePointer();
  useStudioKeys(studio);

  const actions: GridActions = useMemo(() => ({
    toggleStep: (index, step) => studio.toggleStep(index, step),
    toggleAccent: (step) => studio.toggleAccent(step),
    select: (index) => studio.setSelected(index),
    setFill: (index, step, fill) => studio.setStepFill(index, step, fill),
    setMorph: (index, step, morph) => studio.setStepMorph(index, step, morph),
  }), [studio]);

  const clearPattern = useCallback(() => {
    const n = studio.patternNumber;
    offerUndo(`clear-pattern-${n}`, `Pattern ${n}`, studio.clearCurrentPattern());
  }, [studio]);

  if (!studio.ready) {
    return <Group justify="center" p="xl"><Loader aria-label="Loading the Studio" /></Group>;
  }

  const n = studio.patternNumber;
  const empty = studio.isPatternEmpty(n);
  const verb = touch ? 'Tap' : 'Click';
  const help = touch
    ? 'Every sound\'s steps are in the grid: tap a step to turn it on. Tap a pad or a sound\'s name to choose which sound Fill and Morph edit (in Patterns mode, a pad picks PTN 01–16), then tap its fill or morph cell to set the value. Accent covers the whole pattern, like on the device. A dashed step waits under a later sound in the same lane.'
    : 'Every sound\'s steps are in the grid: click a step to turn it on. Pick a pad or a sound\'s name to choose which sound Fill and Morph edit (Patterns mode switches PTN 01–16). Accent covers the whole pattern, like on the device. A dashed step waits under a later sound in the same lane. Arrows move, Enter toggles, Space plays.';

  return (
    <div className="po32-Studio" data-testid="studio" data-ready="">
      <Toolbar
        studio={studio}
        playing={studio.isPlaying}
        loopPreview={studio.loopPreview}
        canUndo={studio.canUndo}
        canRedo={studio.canRedo}
        busy={studio.busy}
        chainMode={studio.playMode === 'chain'}
        tempo={studio.tempo}
        swing={studio.swing}
        velocity={studio.velocity}
      />
      <div className="po32-Studio-main">
        <Faceplate studio={studio} view={view} onView={setView} knobText={knobText} onKnobText={setKnobText} />
        <Section title="Sound" className="po32-Studio-editor">
          <SoundEditor
            studio={studio}
            sound={studio.instrument}
            morph={studio.morph}
            name={studio.voiceNames[studio.selected]}
            muted={studio.muted[studio.selected]}
            soloed={studio.soloed[studio.selected]}
          />
        </Section>
      </div>
      <Section
        title="Sequencer"
        className="po32-Sequencer"
        actions={(
          <Group gap="xs">
            <Button size="compact-sm" variant="default" onClick={() => setBeatOpen(true)}>Make a Beat</Button>
            <Button size="compact-sm" variant="default" disabled={empty} onClick={clearPattern}>Clear Pattern</Button>
            <Button
              size="compact-sm"
              variant={view.writing ? 'filled' : 'default'}
              aria-pressed={view.writing}
              onClick={() => setView({ ...view, writing: !view.writing, accArmed: false })}
            >
              Write
            </Button>
          </Group>
        )}
      >
        <Group gap="md" className="po32-Sequencer-head">
          <Text ff="monospace" size="sm" data-testid="sequencer-pattern">{patternHeader(n, studio.patternStyles[n - 1])}</Text>
          <Text ff="monospace" size="sm" data-testid="sequencer-sound">{soundHeader(studio.selected, studio.voiceNames[studio.selected])}</Text>
        </Group>
        {empty ? (
          <div className="po32-Empty">
            <Text fw={600}>{`Pattern ${two(n)} is empty`}</Text>
            <Text size="sm">{`${verb} steps below to write one, or let me start a beat for your sounds.`}</Text>
            <Button size="compact-sm" mt="xs" onClick={() => setBeatOpen(true)}>Make a Beat</Button>
          </div>
        ) : null}
        <div className="po32-Grid-scroll">
          <SequencerGrid
            pattern={studio.currentPattern}
            names={studio.voiceNames}
            selected={studio.selected}
            playStep={studio.isPlaying ? studio.currentStep : -1}
            morph={studio.morph}
            actions={actions}
          />
        </div>
        <Text size="xs" c="dimmed" mt="xs">{help}</Text>
      </Section>
      <Chain
        studio={studio}
        chain={studio.chain}
        playing={studio.isPlaying && !studio.patternOnly}
        position={studio.chainPlayPos}
        patternNumber={studio.patternNumber}
      />
      <StatusLine studio={studio} />
      {beatOpen ? <MakeABeatPanel studio={studio} opened={beatOpen} onClose={() => setBeatOpen(false)} onSaved={(key, what, undo, text) => offerUndo(key, what, undo, text)} /> : null}
    </div>
  );
}
