// The pattern tools: Duplicate with its question, Copy To, the pattern strip and the sheet a
// pattern opens in.
import { memo, useState } from 'react';
import { Button, Group, Stack, Text } from '@mantine/core';
import { ActionMenu, ResponsiveDialog, Sheet, useCoarsePointer, type ActionItem } from '@kestrine/ui';
import type { Pattern } from '../kit';
import type { StudioController, UndoFunction } from './studioController';
import { two } from './faceplateModel';
import {
  chainAddedText, duplicatePlan, patternLanes, patternSheetLine, patternTitle, stripHint, type DuplicatePlan,
} from './studioTexts';

export type OfferUndo = (key: string, what: string, undo: UndoFunction | null, text?: string) => void;
type Studio = StudioController<unknown>;

/** Copies the current pattern over n, with its undo entry. */
export function copyPatternTo(studio: Studio, n: number, offerUndo: OfferUndo): void {
  offerUndo(`copy-pattern-${n}`, `Pattern ${n}`, studio.copyCurrentPatternTo(n), `Copied to Pattern ${n}.`);
}

export function useDuplicate(studio: Studio) {
  const [asking, setAsking] = useState<Extract<DuplicatePlan, { kind: 'ask' }> | null>(null);
  const start = () => {
    const plan = duplicatePlan(studio.patternNumber, (n) => studio.isPatternEmpty(n));
    if (plan.kind === 'direct') studio.duplicateCurrentPattern(plan.target);
    else setAsking(plan);
  };
  const pick = (n: number) => {
    setAsking(null);
    studio.duplicateCurrentPattern(n);
  };
  const dialog = asking ? (
    <ResponsiveDialog
      opened
      onClose={() => setAsking(null)}
      title={asking.title}
      footer={(
        <Group justify="flex-end" gap="xs">
          {asking.copyTo === null || asking.overwrite === null ? <Button variant="default" onClick={() => setAsking(null)}>Cancel</Button> : null}
          {asking.overwrite !== null ? <Button variant="default" onClick={() => pick(asking.overwrite!)}>{`Overwrite Pattern ${asking.overwrite}`}</Button> : null}
          {asking.copyTo !== null ? <Button data-autofocus="" onClick={() => pick(asking.copyTo!)}>{`Copy to Pattern ${asking.copyTo}`}</Button> : null}
        </Group>
      )}
    >
      {asking.lines.map((line) => <Text key={line} size="sm">{line}</Text>)}
    </ResponsiveDialog>
  ) : null;
  return { start, dialog };
}

export function CopyToMenu({ studio, offerUndo }: { studio: Studio; offerUndo: OfferUndo }) {
  const n = studio.patternNumber;
  const items: ActionItem[] = Array.from({ length: 16 }, (_, i) => i + 1).map((k) => ({
    id: `copy-${k}`,
    label: `Pattern ${k}${studio.patternFilled[k - 1] ? ' •' : ''}`,
    disabled: k === n,
    onClick: () => copyPatternTo(studio, k, offerUndo),
  }));
  return (
    <ActionMenu title={`Copy Pattern ${n} to`} items={items} note="• Has steps. A copy replaces them and can be undone.">
      <Button size="compact-sm" variant="default" disabled={studio.isPatternEmpty(n)}>Copy To</Button>
    </ActionMenu>
  );
}

// Memoised: the Studio redraws on every playing step, the drawings only when their pattern changes.
const MiniPattern = memo(function MiniPattern({ pattern, playStep }: { pattern: Pattern; playStep: number }) {
  return (
    <span className="po32-Mini" aria-hidden="true">
      {pattern.lanes.map((lane, l) => (
        <span key={l} className="po32-Mini-lane">
          {lane.map((c, s) => <span key={s} className="po32-Mini-cell" data-on={c.instrument !== 0 || undefined} data-playing={playStep === s || undefined} />)}
        </span>
      ))}
    </span>
  );
});

export function PatternStrip({ studio, onOpen, announce }: { studio: Studio; onOpen: (n: number) => void; announce: (text: string) => void }) {
  const touch = useCoarsePointer();
  const verb = touch ? 'Tap' : 'Click';
  const chain = studio.chain;
  const full = chain.length >= 16;
  const playing = studio.isPlaying ? (studio.playMode === 'chain' && !studio.patternOnly ? chain[studio.chainPlayPos] : studio.patternNumber) : 0;
  // Worked out once per render, not once per pattern.
  const styles = studio.patternStyles;
  return (
    <div className="po32-Strip" data-testid="pattern-strip">
      <div className="po32-Strip-list" role="list" aria-label="Patterns">
        {studio.patterns.map((p, i) => {
          const n = i + 1;
          const style = styles[i];
          return (
            <div key={n} role="listitem" className="po32-Strip-item" data-current={studio.patternNumber === n || undefined} data-playing={playing === n || undefined}>
              <button type="button" className="po32-Strip-open" aria-label={patternTitle(n, style)} onClick={() => onOpen(n)}>
                <span className="po32-Strip-num">{two(n)}</span>
                <MiniPattern pattern={p} playStep={playing === n ? studio.currentStep : -1} />
                {style ? <span className="po32-Strip-style">{style}</span> : null}
              </button>
              <button
                type="button"
                className="po32-Strip-add"
                aria-label={`Add Pattern ${n} to the chain`}
                disabled={full}
                onClick={() => {
                  studio.appendToChain(n);
                  announce(chainAddedText(n, studio.chain.length));
                }}
              >
                +
              </button>
            </div>
          );
        })}
      </div>
      <Text size="xs" c="dimmed">{stripHint(verb, chain.length)}</Text>
    </div>
  );
}

export function PatternSheet({ studio, n, onClose, offerUndo, onDuplicate, announce }: {
  studio: Studio; n: number; onClose: () => void; offerUndo: OfferUndo; onDuplicate: () => void; announce: (text: string) => void;
}) {
  const [copying, setCopying] = useState(false);
  const [auditioning, setAuditioning] = useState(false);
  const pattern = studio.patterns[n - 1];
  const style = studio.patternStyles[n - 1];
  const empty = studio.isPatternEmpty(n);
  const playingPattern = studio.isPlaying && (studio.playMode === 'chain' && !studio.patternOnly ? studio.chain[studio.chainPlayPos] : studio.patternNumber) === n;
  const playingNow = playingPattern || (auditioning && studio.isPlaying);
  const full = studio.chain.length >= 16;
  const stopAudition = () => {
    if (auditioning) studio.auditionBeat(null);
    setAuditioning(false);
  };
  const close = () => {
    stopAudition();
    onClose();
  };
  // Every action but Copy To and Play closes the sheet first.
  const thenClose = (fn: () => void) => () => {
    close();
    fn();
  };
  const lanes = patternLanes(pattern);
  const playStep = playingNow ? studio.currentStep : -1;
  return (
    <Sheet open onOpenChange={(open) => !open && close()} title={patternTitle(n, style)} modal detents={['full']} fitContent keepMounted={false} data-testid="pattern-sheet">
      {copying ? (
        <Stack gap="xs">
          <Text size="sm">{`Copy Pattern ${two(n)} over another pattern. A dot means it has steps.`}</Text>
          <div className="po32-CopyGrid">
            {Array.from({ length: 16 }, (_, i) => i + 1).filter((k) => k !== n).map((k) => (
              <Button
                key={k}
                size="compact-sm"
                variant="default"
                onClick={() => {
                  // Copy To works from the current pattern, so the sheet's pattern becomes it.
                  studio.setPatternNumber(n);
                  copyPatternTo(studio, k, offerUndo);
                  close();
                }}
              >
                {`${two(k)}${studio.patternFilled[k - 1] ? ' •' : ''}`}
              </Button>
            ))}
          </div>
          <Group><Button variant="default" size="compact-sm" onClick={() => setCopying(false)}>Back</Button></Group>
        </Stack>
      ) : (
        <Stack gap="sm">
          <Text size="sm" data-testid="pattern-sheet-line">{patternSheetLine(pattern, playingNow)}</Text>
          {lanes.map((lane) => (
            <div key={lane.lane} className="po32-SheetLane">
              <Text size="xs" fw={600}>{lane.heading}</Text>
              {lane.sounds.map((s) => (
                <div key={s.sound} className="po32-SheetRow" aria-label={`Sound ${two(s.sound)}`}>
                  <span className="po32-SheetRow-name">{two(s.sound)}</span>
                  {s.cells.map((c, step) => (
                    <span key={step} className="po32-SheetCell" data-cell={c} data-playing={playStep === step || undefined} />
                  ))}
                </div>
              ))}
            </div>
          ))}
          <div className="po32-SheetRow po32-SheetRow-nums" aria-hidden="true">
            <span className="po32-SheetRow-name" />
            {Array.from({ length: 16 }, (_, s) => <span key={s} className="po32-SheetCell-num">{[0, 4, 8, 12].includes(s) ? s + 1 : ''}</span>)}
          </div>
          <Group gap="md" className="po32-SheetLegend">
            <span><span className="po32-SheetCell" data-cell="plays" /> Plays</span>
            <span><span className="po32-SheetCell" data-cell="waits" /> Waits under a later sound</span>
            <span><span className="po32-SheetCell" data-cell="empty" /> Empty</span>
          </Group>
          {empty ? <Text size="sm">{`Pattern ${two(n)} has no steps yet. Edit Pattern to add some, or add it to the chain as a rest.`}</Text> : null}
          <Group gap="xs">
            <Button
              size="compact-sm"
              onClick={() => {
                if (playingNow) {
                  if (auditioning) stopAudition();
                  else studio.stopPattern();
                  return;
                }
                studio.auditionBeat({ pattern, tempo: studio.patternTempo(n), swing: studio.swing });
                setAuditioning(true);
              }}
            >
              {playingNow ? 'Stop' : 'Play Pattern'}
            </Button>
            <Button
              size="compact-sm"
              variant="default"
              disabled={full}
              onClick={thenClose(() => {
                studio.appendToChain(n);
                announce(chainAddedText(n, studio.chain.length));
              })}
            >
              {full ? 'The Chain Is Full' : 'Add to Chain'}
            </Button>
            <Button size="compact-sm" variant="default" onClick={thenClose(() => studio.setPatternNumber(n))}>Edit Pattern</Button>
            {!empty ? (
              <>
                <Button size="compact-sm" variant="default" onClick={thenClose(() => { studio.setPatternNumber(n); onDuplicate(); })}>Duplicate</Button>
                <Button size="compact-sm" variant="default" onClick={() => setCopying(true)}>Copy To</Button>
                <Button
                  size="compact-sm"
                  variant="default"
                  color="red"
                  onClick={thenClose(() => {
                    studio.setPatternNumber(n);
                    offerUndo(`clear-pattern-${n}`, `Pattern ${n}`, studio.clearCurrentPattern());
                  })}
                >
                  Clear
                </Button>
              </>
            ) : null}
          </Group>
        </Stack>
      )}
    </Sheet>
  );
}
