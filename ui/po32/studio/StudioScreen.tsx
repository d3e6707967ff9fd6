// The Studio screen: toolbar, faceplate, sound editor, sequencer, chain and status line. Every
// control calls the Studio controller; the screen keeps only its view state.
import { memo, startTransition, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type React from 'react';
import { useLocation, useNavigate } from 'react-router';
import { Alert, Button, CloseButton, Group, Loader, Stack, Text } from '@mantine/core';
import {
  ActionMenu, HoverTooltip, Knob, Section, Sheet, isTextEntry, useCoarsePointer, useWindowSizeClass, type ActionItem,
} from '@kestrine/ui';
import {
  afterFirstScreen, describeFailure, failureTexts, notifications, showUndoNotice, statusToast, SHOW_TOUR_EVENT, TOUR_DONE_KEY, reportStudioTabs, waitingForFirstScreen,
} from '@kestrine/app-services';
import { LibraryItems } from '../library/libraryItems';
import { Help, useStudioHelp } from './studioHelp';
import type { FaceEffect } from './faceplateKeys';
import { CopyToMenu, PatternSheet, PatternStrip, copyPatternTo, useDuplicate } from './PatternPanels';
import { chainDropIndex, chainFullText, saveDefaultName, saveMenuLabel, type SaveKind } from './studioTexts';
import { useStudio } from './useStudio';
import { usePromptBusy } from '@kestrine/native-review';
import { MicrotonicExportDialog } from '../transfer/MicrotonicSection';
import { exportKitName } from '../microtonic/exportText';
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

/** Offers an undo function on the undo notice (which says so in red when it is refused). */
export function offerUndo(key: string, what: string, undo: UndoFunction | null, text?: string): void {
  if (!undo) return;
  showUndoNotice(key, what, undo, text);
}

export const FIDELITY_KEY = 'po-ks:fidelity-banner-dismissed';
export const FIRST_HINT_KEY = 'po32-first-sound-hint-done';

function readFlag(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeFlag(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Remembered for this run only.
  }
}


function useStudioKeys(studio: StudioController<unknown>) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || isTextEntry(document.activeElement)) return;
      if (e.repeat || e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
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

/** Saves the chosen part of the Studio under its default name. */
export async function saveToLibrary(studio: StudioController<unknown>, kind: SaveKind, now = new Date()): Promise<void> {
  const n = kind === 'sound' ? studio.selected + 1 : studio.patternNumber;
  const name = saveDefaultName(kind, n, studio.voiceNames[studio.selected] ?? '', now);
  const library = new LibraryItems(studio);
  try {
    if (kind === 'sound') await library.saveCurrentVoice(name);
    else if (kind === 'kit') await library.saveCurrentKit(name);
    else if (kind === 'pattern') await library.saveCurrentPattern(name);
    else await library.saveCurrentSnapshot(name);
    statusToast('studio-save', `Saved “${name}” to the Library.`, 'done');
  } catch (error) {
    statusToast('studio-save', describeFailure('Save to Library', error, failureTexts.saveLibrary(name)), 'failed');
  }
}

function SaveMenu({ studio }: { studio: StudioController<unknown> }) {
  const sound = studio.selected + 1;
  const items: ActionItem[] = [
    { id: 'save-sound', label: saveMenuLabel('sound', sound, studio.voiceNames[studio.selected] ?? ''), onClick: () => void saveToLibrary(studio, 'sound') },
    { id: 'save-kit', label: saveMenuLabel('kit', sound), onClick: () => void saveToLibrary(studio, 'kit') },
    { id: 'save-pattern', label: saveMenuLabel('pattern', studio.patternNumber), onClick: () => void saveToLibrary(studio, 'pattern') },
    { id: 'save-backup', label: saveMenuLabel('backup', sound), onClick: () => void saveToLibrary(studio, 'backup') },
  ];
  return (
    <ActionMenu title="Save to Library" items={items}>
      <Button variant="default">Save to Library</Button>
    </ActionMenu>
  );
}

const MOD = typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform) ? '⌘' : 'Ctrl+';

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
  compact: boolean;
  saveKey: string;
  onMore: () => void;
  onFullScreen: () => void;
}

function ValueKnobs({ studio }: { studio: StudioController<unknown> }) {
  return (
    <>
      <Help k="studio.tempo">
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
          onChange={(v) => {
            studio.setTempo(v);
            studio.holdEdit();
          }}
          onChangeEnd={() => studio.endEdit()}
        />
      </Help>
      <Help k="studio.swing">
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
          onChange={(v) => {
            studio.setSwing(v);
            studio.holdEdit();
          }}
          onChangeEnd={() => studio.endEdit()}
        />
      </Help>
      <Help k="studio.velocity">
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
      </Help>
    </>
  );
}

function UndoRedo({ studio }: { studio: StudioController<unknown> }) {
  return (
    <>
      <HoverTooltip label={`Undo (${MOD}Z)`}>
        <Button variant="default" disabled={!studio.canUndo} onClick={() => studio.undo()}>Undo</Button>
      </HoverTooltip>
      <HoverTooltip label={`Redo (${MOD}Shift+Z)`}>
        <Button variant="default" disabled={!studio.canRedo} onClick={() => studio.redo()}>Redo</Button>
      </HoverTooltip>
    </>
  );
}

// Memoised on what it shows: the Studio object itself never changes.
const Toolbar = memo(function Toolbar({ studio, compact, onMore, onFullScreen }: { studio: StudioController<unknown> } & ToolbarState) {
  const playing = studio.isPlaying || studio.loopPreview;
  const touch = useCoarsePointer();
  return (
    <div className="po32-Toolbar" role="toolbar" aria-label="Studio">
      <Group gap="xs" wrap="wrap">
        <Help k="studio.play">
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
        </Help>
        <HoverTooltip label="Preview (P)">
          <Button variant="default" onClick={() => void studio.previewCurrent()}>Preview</Button>
        </HoverTooltip>
        <Button variant={studio.loopPreview ? 'filled' : 'default'} aria-pressed={studio.loopPreview} onClick={() => studio.setLoopPreview(!studio.loopPreview)}>
          Loop Preview
        </Button>
        {compact ? null : <UndoRedo studio={studio} />}
        <Help k="studio.bounce">
          <HoverTooltip label={studio.playMode === 'chain' ? 'Bounce the chain to a WAV' : 'Bounce the pattern (x2 loops) to a WAV'}>
            <Button variant="default" loading={studio.busy} onClick={() => void studio.bounce()}>Bounce</Button>
          </HoverTooltip>
        </Help>
        <Help k="studio.save"><SaveMenu studio={studio} /></Help>
        {compact ? (
          <Button variant="default" onClick={onMore}>More</Button>
        ) : (
          <Help k="studio.fullscreen"><Button variant="default" onClick={onFullScreen}>Play Full Screen</Button></Help>
        )}
      </Group>
      {compact ? null : (
        <Group gap="md" wrap="wrap" className="po32-Toolbar-values">
          <ValueKnobs studio={studio} />
        </Group>
      )}
    </div>
  );
});

/** Dragging a chain entry: a mouse drags at once, a finger after holding 300 ms. */
function useChainDrag(studio: StudioController<unknown>, list: React.RefObject<HTMLOListElement | null>) {
  const drag = useRef<{ from: number; x: number; y: number; id: number; active: boolean; timer: ReturnType<typeof setTimeout> | null } | null>(null);
  const suppressClick = useRef(false);
  const [over, setOver] = useState<{ from: number; to: number } | null>(null);
  const centres = () => [...(list.current?.querySelectorAll<HTMLElement>('[data-chain-entry]') ?? [])].map((el) => {
    const r = el.getBoundingClientRect();
    return r.left + r.width / 2;
  });
  const end = (e: React.PointerEvent<HTMLElement>, commit: boolean) => {
    const d = drag.current;
    if (!d || d.id !== e.pointerId) return;
    if (d.timer) clearTimeout(d.timer);
    drag.current = null;
    setOver(null);
    if (!d.active) return;
    suppressClick.current = true;
    setTimeout(() => (suppressClick.current = false), 0);
    if (!commit) return;
    const to = chainDropIndex(centres(), e.clientX, d.from);
    if (to !== d.from) studio.moveChainEntryTo(d.from, to);
  };
  const props = (i: number) => ({
    'data-chain-entry': i,
    style: { touchAction: 'pan-y' } as React.CSSProperties,
    onPointerDown: (e: React.PointerEvent<HTMLElement>) => {
      if (e.pointerType === 'mouse' && e.button !== 0) return;
      const d = { from: i, x: e.clientX, y: e.clientY, id: e.pointerId, active: false, timer: null as ReturnType<typeof setTimeout> | null };
      if (e.pointerType === 'touch') {
        d.timer = setTimeout(() => {
          d.active = true;
          setOver({ from: i, to: i });
        }, 300);
      }
      drag.current = d;
    },
    onPointerMove: (e: React.PointerEvent<HTMLElement>) => {
      const d = drag.current;
      if (!d || d.id !== e.pointerId) return;
      if (!d.active) {
        const far = Math.hypot(e.clientX - d.x, e.clientY - d.y) > 6;
        if (!far) return;
        if (e.pointerType === 'touch') {
          // Moving before the hold is a scroll, not a drag.
          if (d.timer) clearTimeout(d.timer);
          drag.current = null;
          return;
        }
        d.active = true;
        try {
          e.currentTarget.setPointerCapture(e.pointerId);
        } catch {
          /* ignored */
        }
      }
      setOver({ from: d.from, to: chainDropIndex(centres(), e.clientX, d.from) });
    },
    onPointerUp: (e: React.PointerEvent<HTMLElement>) => end(e, true),
    onPointerCancel: (e: React.PointerEvent<HTMLElement>) => end(e, false),
    onClickCapture: (e: React.MouseEvent<HTMLElement>) => {
      if (suppressClick.current) {
        e.preventDefault();
        e.stopPropagation();
      }
    },
  });
  return { props, over };
}

const Chain = memo(function Chain({ studio, fromStrip }: {
  studio: StudioController<unknown>; chain: readonly number[]; playing: boolean; position: number; patternNumber: number; fromStrip: boolean;
}) {
  const chain = studio.chain;
  const touch = useCoarsePointer();
  const list = useRef<HTMLOListElement>(null);
  const { props: dragProps, over } = useChainDrag(studio, list);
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
      <Help k="studio.chain">
      <div role="group" aria-label="Pattern chain">
      {chain.length === 0 ? (
        <Text size="sm" c="dimmed">
          {fromStrip ? 'No chain yet. Tap patterns below in the order they play.' : 'No chain yet. Add the current pattern with + Pattern, or hold pattern on the faceplate and tap pads.'}
        </Text>
      ) : (
        <>
          <ol className="po32-Chain-list" aria-label="Chain" ref={list}>
            {chain.map((n, i) => (
              <li key={i} data-playing={playingPos === i || undefined} data-dragging={over?.from === i || undefined} data-drop={over && over.from !== i && over.to === i ? true : undefined}>
                <ActionMenu title={`Chain step ${i + 1}: Pattern ${two(n)}`} items={entryItems(i, n)}>
                  <button type="button" className="po32-Chain-entry" aria-current={playingPos === i ? 'step' : undefined} {...dragProps(i)}>{two(n)}</button>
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
      </div>
      </Help>
    </Section>
  );
});

function FirstUseHint({ onDismiss }: { onDismiss: () => void }) {
  return (
    <div className="po32-Hint" role="note" data-testid="studio-first-hint">
      <Text size="sm" fw={600}>Tap a pad to hear it</Text>
      <Group gap="xs" wrap="nowrap">
        <Button
          size="compact-sm"
          onClick={() => window.dispatchEvent(new Event(SHOW_TOUR_EVENT))}
        >
          Show Me Around
        </Button>
        <CloseButton aria-label="Dismiss hint" onClick={onDismiss} />
      </Group>
    </div>
  );
}

function FidelityNotice({ onDismiss }: { onDismiss: () => void }) {
  return (
    <Alert
      variant="light"
      className="po32-Fidelity"
      withCloseButton
      closeButtonLabel="Dismiss playback fidelity notice"
      onClose={onDismiss}
    >
      What you hear here is close to the PO‑32, not exact. Anything you send sounds right on the device.
    </Alert>
  );
}

function MoreSheet({ studio, open, onClose, onBeat, onFullScreen, onExport }: {
  studio: StudioController<unknown>; open: boolean; onClose: () => void; onBeat: () => void; onFullScreen: () => void; onExport: () => void;
}) {
  const then = (fn: () => void) => () => {
    onClose();
    fn();
  };
  return (
    <Sheet open={open} onOpenChange={(o) => !o && onClose()} title="More" modal presentation="bottom" detents={['full']} fitContent keepMounted={false} data-testid="studio-more">
      <Stack gap="sm">
        <Group gap="md" wrap="wrap"><ValueKnobs studio={studio} /></Group>
        <Group gap="xs" wrap="wrap"><UndoRedo studio={studio} /></Group>
        <Button variant="default" onClick={then(onBeat)}>Make a Beat</Button>
        <Button variant="default" onClick={then(onFullScreen)}>Play Full Screen</Button>
        <Button variant="default" onClick={then(onExport)}>Export for Microtonic…</Button>
      </Stack>
    </Sheet>
  );
}

interface FullScreenState {
  studioFullScreen?: boolean;
}

export function StudioScreen() {
  const studio = useStudio();
  // No prompt comes up while the sequencer plays.
  usePromptBusy(studio.isPlaying || studio.loopPreview);
  const [view, setView] = useState<FaceplateView>(initialFaceplate);
  const [knobText, setKnobText] = useState<string | null>(null);
  const [beatOpen, setBeatOpen] = useState(false);
  const [moreOpen, setMoreOpen] = useState(false);
  const [microtonicOpen, setMicrotonicOpen] = useState(false);
  const [toolsOpen, setToolsOpen] = useState(false);
  const [sheetPattern, setSheetPattern] = useState<number | null>(null);
  const [announcement, setAnnouncement] = useState('');
  const [hintDone, setHintDone] = useState(() => readFlag(FIRST_HINT_KEY) === 'true' || readFlag(TOUR_DONE_KEY) === 'true');
  const [fidelityDone, setFidelityDone] = useState(() => readFlag(FIDELITY_KEY) === '1');
  const [belowFoldShown, setBelowFoldShown] = useState(() => !waitingForFirstScreen());
  const touch = useCoarsePointer();
  const { sizeClass } = useWindowSizeClass();
  const compact = sizeClass === 'compact';
  const location = useLocation();
  const navigate = useNavigate();
  const fullScreen = (location.state as FullScreenState | null)?.studioFullScreen === true;
  const editorRef = useRef<HTMLDivElement>(null);
  const duplicate = useDuplicate(studio);
  const lanesHelp = useStudioHelp('steps.lanes');
  useStudioKeys(studio);
  // The tour asks which layout it walks through: this screen never shows its panels as tabs.
  useEffect(() => {
    reportStudioTabs(false);
    return () => reportStudioTabs(null);
  }, []);

  // The notice is never shown on the compact layout or at medium width.
  useEffect(() => {
    if (sizeClass !== 'expanded' && !fidelityDone) {
      writeFlag(FIDELITY_KEY, '1');
      setFidelityDone(true);
    }
  }, [sizeClass, fidelityDone]);
  // Changing the layout stops the loop preview.
  const firstLayout = useRef(true);
  useEffect(() => {
    if (firstLayout.current) {
      firstLayout.current = false;
      return;
    }
    studio.setLoopPreview(false);
  }, [sizeClass, studio]);

  const finishHint = useCallback(() => {
    writeFlag(FIRST_HINT_KEY, 'true');
    setHintDone(true);
  }, []);
  // The tour starting from anywhere ends the hint too.
  useEffect(() => {
    if (hintDone) return;
    window.addEventListener(SHOW_TOUR_EVENT, finishHint);
    return () => window.removeEventListener(SHOW_TOUR_EVENT, finishHint);
  }, [hintDone, finishHint]);
  const dismissFidelity = () => {
    writeFlag(FIDELITY_KEY, '1');
    setFidelityDone(true);
  };
  const enterFullScreen = () => navigate(location.pathname + location.search, { state: { ...(location.state as object | null), studioFullScreen: true } });
  const exitFullScreen = () => navigate(-1);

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

  const onScreenEffect = (effect: FaceEffect) => {
    switch (effect.kind) {
      case 'clearPattern':
        clearPattern();
        break;
      case 'openTransfer':
        navigate('/transfer', { state: { transferFocus: effect.section } });
        break;
      case 'copyPatternTo':
        copyPatternTo(studio, effect.number, offerUndo);
        break;
      case 'chain': {
        const before = [...studio.chain];
        const taps = effect.numbers.slice(0, 2);
        studio.replaceChain(effect.numbers);
        if (effect.fresh) {
          offerUndo('new-chain', 'the chain', () => {
            // The old chain comes back only while the chain still begins with the tapped patterns.
            if (taps.some((n, i) => studio.chain[i] !== n)) return false;
            return studio.replaceChain(before);
          }, 'Started a new chain.');
        }
        break;
      }
      case 'chainFull':
        notifications.show({ id: 'studio-chain-full', message: chainFullText(16), autoClose: 3000 });
        break;
      case 'soundTools':
        if (fullScreen) break;
        if (compact) editorRef.current?.scrollIntoView?.({ block: 'start', behavior: 'smooth' });
        break;
      default:
        break;
    }
  };

  // At start the sequencer and the chain lie below the fold under the splash: they render once
  // the first screen is up, so the rest of the Studio is there a few hundred milliseconds sooner.
  useEffect(() => {
    if (belowFoldShown) return undefined;
    let live = true;
    void afterFirstScreen(() => {
      if (live) startTransition(() => setBelowFoldShown(true));
    });
    return () => {
      live = false;
    };
  }, [belowFoldShown]);

  if (!studio.ready) {
    return <Group justify="center" p="xl"><Loader aria-label="Loading the Studio" /></Group>;
  }

  const n = studio.patternNumber;
  const empty = studio.isPatternEmpty(n);
  const verb = touch ? 'Tap' : 'Click';
  const help = touch
    ? 'Every sound\'s steps are in the grid: tap a step to turn it on. Tap a pad or a sound\'s name to choose which sound Fill and Morph edit (in Patterns mode, a pad picks PTN 01–16), then tap its fill or morph cell to set the value. Accent covers the whole pattern, like on the device. A dashed step waits under a later sound in the same lane.'
    : 'Every sound\'s steps are in the grid: click a step to turn it on. Pick a pad or a sound\'s name to choose which sound Fill and Morph edit (Patterns mode switches PTN 01–16). Accent covers the whole pattern, like on the device. A dashed step waits under a later sound in the same lane. Arrows move, Enter toggles, Space plays.';

  const faceplate = (
    <Help k="studio.faceplate" className="po32-Studio-face">
      <Faceplate
        studio={studio}
        view={view}
        onView={setView}
        knobText={knobText}
        onKnobText={setKnobText}
        fullScreen={fullScreen}
        onScreenEffect={onScreenEffect}
        onPadUsed={hintDone ? undefined : finishHint}
      />
      {/* Under the pads, so that its going away after the first tap moves nothing under the pointer. */}
      {!hintDone && !fullScreen ? <FirstUseHint onDismiss={finishHint} /> : null}
    </Help>
  );
  const editor = (
    <SoundEditor
      studio={studio}
      sound={studio.instrument}
      morph={studio.morph}
      name={studio.voiceNames[studio.selected]}
      muted={studio.muted[studio.selected]}
      soloed={studio.soloed[studio.selected]}
    />
  );

  if (fullScreen) {
    return (
      <div className="po32-Studio po32-FullScreen" data-testid="studio" data-ready="" data-fullscreen="">
        <Group justify="space-between" className="po32-FullScreen-bar">
          <Button variant="default" onClick={() => setToolsOpen((o) => !o)} aria-pressed={toolsOpen}>{compact ? 'Tools' : 'Sound Tools'}</Button>
          <Button variant="default" onClick={exitFullScreen}>Exit Full Screen</Button>
        </Group>
        <div className="po32-FullScreen-body" data-tools={toolsOpen ? (compact ? 'bottom' : 'side') : undefined}>
          {faceplate}
          {toolsOpen ? <aside className="po32-FullScreen-tools" aria-label={compact ? 'Tools' : 'Sound Tools'}>{editor}</aside> : null}
        </div>
        <StatusLine studio={studio} />
      </div>
    );
  }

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
        compact={compact}
        saveKey={`${studio.selected}:${studio.voiceNames[studio.selected]}:${studio.patternNumber}`}
        onMore={() => setMoreOpen(true)}
        onFullScreen={enterFullScreen}
      />
      {!fidelityDone && sizeClass === 'expanded' ? <FidelityNotice onDismiss={dismissFidelity} /> : null}
      <div className="po32-Studio-main">
        {faceplate}
        <div ref={editorRef} className="po32-Studio-editorWrap" data-tour="sound">
          <Section title="Sound" className="po32-Studio-editor">
            {editor}
          </Section>
        </div>
      </div>
      {belowFoldShown ? (
        <>
          <Section
            title="Sequencer"
            className="po32-Sequencer"
            actions={(
              <Help k="studio.patternTools">
                <Group gap="xs">
                  <Button size="compact-sm" variant="default" onClick={() => setBeatOpen(true)}>Make a Beat</Button>
                  <Button size="compact-sm" variant="default" disabled={empty} onClick={duplicate.start}>Duplicate</Button>
                  <CopyToMenu studio={studio} offerUndo={offerUndo} />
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
              </Help>
            )}
          >
            <Group gap="md" className="po32-Sequencer-head">
              <Text ff="monospace" size="sm" data-testid="sequencer-pattern">{patternHeader(n, studio.patternStyles[n - 1])}</Text>
              <Text ff="monospace" size="sm" data-testid="sequencer-sound" {...lanesHelp}>{soundHeader(studio.selected, studio.voiceNames[studio.selected])}</Text>
            </Group>
            {empty ? (
              <div className="po32-Empty">
                <Text fw={600}>{`Pattern ${two(n)} is empty`}</Text>
                <Text size="sm">{`${verb} steps below to write one, or let me start a beat for your sounds.`}</Text>
                <Button size="compact-sm" mt="xs" onClick={() => setBeatOpen(true)}>Make a Beat</Button>
              </div>
            ) : null}
            <Help k="steps.trig" className="po32-Grid-scroll">
              <SequencerGrid
                pattern={studio.currentPattern}
                names={studio.voiceNames}
                selected={studio.selected}
                playStep={studio.isPlaying ? studio.currentStep : -1}
                morph={studio.morph}
                actions={actions}
              />
            </Help>
            <Text size="xs" c="dimmed" mt="xs">{help}</Text>
            <PatternStrip studio={studio} onOpen={setSheetPattern} announce={setAnnouncement} />
          </Section>
          <Chain
            studio={studio}
            chain={studio.chain}
            playing={studio.isPlaying && !studio.patternOnly}
            position={studio.chainPlayPos}
            patternNumber={studio.patternNumber}
            fromStrip={compact}
          />
        </>
      ) : null}
      <StatusLine studio={studio} />
      <div className="po32-Announce" role="status" aria-live="polite" data-testid="studio-announce">{announcement}</div>
      {beatOpen ? <MakeABeatPanel studio={studio} opened={beatOpen} onClose={() => setBeatOpen(false)} onSaved={(key, what, undo, text) => offerUndo(key, what, undo, text)} /> : null}
      {sheetPattern !== null ? (
        <PatternSheet
          studio={studio}
          n={sheetPattern}
          onClose={() => setSheetPattern(null)}
          offerUndo={offerUndo}
          onDuplicate={duplicate.start}
          announce={setAnnouncement}
        />
      ) : null}
      {duplicate.dialog}
      <MoreSheet
        studio={studio}
        open={moreOpen}
        onClose={() => setMoreOpen(false)}
        onBeat={() => setBeatOpen(true)}
        onFullScreen={enterFullScreen}
        onExport={() => setMicrotonicOpen(true)}
      />
      {microtonicOpen ? (
        <MicrotonicExportDialog kitName={exportKitName(new Date())} instruments={studio.kit} names={studio.voiceNames} onlySounds
          onClose={() => setMicrotonicOpen(false)} />
      ) : null}
    </div>
  );
}
