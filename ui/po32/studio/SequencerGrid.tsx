// The sequencer: header, every sound's 16 steps, and the selected sound's Accent, Fill and
// Morph rows. Memoised on the pattern record, which is new after every edit.
import { memo, useEffect, useRef } from 'react';
import { laneOf, type Pattern } from '../kit';
import { fillText, repeatDelay, stepMorphText, two } from './faceplateModel';
import { useStudioHelp } from './studioHelp';

const STEPS = Array.from({ length: 16 }, (_, i) => i);
const SOUNDS = STEPS;

export interface GridActions {
  toggleStep(index: number, step: number): void;
  toggleAccent(step: number): void;
  select(index: number): void;
  setFill(index: number, step: number, fill: number): void;
  setMorph(index: number, step: number, morph: number | null): void;
}

export interface SequencerGridProps {
  pattern: Pattern;
  names: readonly string[];
  selected: number;
  playStep: number;
  morph: number;
  actions: GridActions;
}

/** A button that repeats while held: after 400 ms, then every 80 ms, every 30 ms after 2 s. */
function Stepper({ label, onStep, disabled, children }: { label: string; onStep: () => void; disabled?: boolean; children: string }) {
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cb = useRef(onStep);
  cb.current = onStep;
  const stop = () => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => stop, []);
  const start = () => {
    stop();
    const t0 = performance.now();
    const again = (first: boolean) => {
      timer.current = setTimeout(() => {
        cb.current();
        again(false);
      }, repeatDelay(performance.now() - t0, first));
    };
    again(true);
  };
  return (
    <button
      type="button"
      className="po32-Stepper"
      aria-label={label}
      disabled={disabled}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        cb.current();
        start();
      }}
      onPointerUp={stop}
      onPointerLeave={stop}
      onPointerCancel={stop}
      onClick={(e) => {
        // Keyboard activation; a pointer press has already stepped.
        if (e.detail === 0) cb.current();
      }}
    >
      {children}
    </button>
  );
}

/**
 * One sound's row, drawn again only when its own steps, the accents, the selection or the
 * playhead change: a toggle repaints one row, not the grid.
 */
const GridRow = memo(function GridRow({ index, name, steps, accents, selected, playStep, actions }: {
  index: number; name: string; steps: string; accents: string; selected: boolean; playStep: number; actions: GridActions;
}) {
  return (
    <div className="po32-Grid-row" data-selected={selected || undefined} data-lane={laneOf(index + 1)}>
      <button type="button" className="po32-Grid-name" aria-pressed={selected} onClick={() => actions.select(index)}>
        {two(index + 1)} {name}
      </button>
      {STEPS.map((s) => (
        <button
          key={s}
          type="button"
          className="po32-Step"
          aria-label={`Sound ${two(index + 1)}, step ${s + 1}`}
          aria-pressed={steps[s] === '1'}
          data-waits={steps[s] === 'w' || undefined}
          data-accent={accents[s] === '1' || undefined}
          data-beat={s % 4 === 0 || undefined}
          data-playing={playStep === s || undefined}
          onClick={() => actions.toggleStep(index, s)}
        />
      ))}
    </div>
  );
});

export const SequencerGrid = memo(function SequencerGrid({ pattern, names, selected, playStep, morph, actions }: SequencerGridProps) {
  const selLane = laneOf(selected + 1);
  const selCells = pattern.lanes[selLane];
  const selName = names[selected] || `Sound ${two(selected + 1)}`;
  const accentKey = pattern.accents.map((a) => (a ? '1' : '0')).join('');
  const accentHelp = useStudioHelp('steps.accent');
  const fillHelp = useStudioHelp('steps.fill');
  const morphHelp = useStudioHelp('steps.morph');
  return (
    <div className="po32-Grid" role="group" aria-label="Pattern steps, every sound">
      <div className="po32-Grid-steps" aria-hidden="true">
        <span className="po32-Grid-name" />
        {STEPS.map((s) => <span key={s} className="po32-Grid-num" data-playing={playStep === s || undefined}>{s + 1}</span>)}
      </div>
      {SOUNDS.map((index) => {
        const cells = pattern.lanes[laneOf(index + 1)];
        let steps = '';
        for (const cell of cells) steps += cell.instrument === index + 1 ? '1' : cell.stack?.includes(index + 1) ? 'w' : '0';
        return (
          <GridRow
            key={index}
            index={index}
            name={names[index] || `Sound ${two(index + 1)}`}
            steps={steps}
            accents={accentKey}
            selected={index === selected}
            playStep={playStep}
            actions={actions}
          />
        );
      })}
      <div className="po32-Grid-row po32-Grid-extra" {...accentHelp}>
        <span className="po32-Grid-name">Accent (all sounds)</span>
        {STEPS.map((s) => (
          <button
            key={s}
            type="button"
            className="po32-Step po32-Step-accent"
            aria-label={`Accent, step ${s + 1}`}
            aria-pressed={pattern.accents[s]}
            onClick={() => actions.toggleAccent(s)}
          />
        ))}
      </div>
      <div className="po32-Grid-row po32-Grid-extra" {...fillHelp}>
        <span className="po32-Grid-name">Fill</span>
        {STEPS.map((s) => {
          const cell = selCells[s];
          if (cell.instrument !== selected + 1) return <span key={s} className="po32-Cell-empty" />;
          return (
            <div key={s} className="po32-Cell">
              <button
                type="button"
                className="po32-Cell-value"
                aria-label={`Fill, step ${s + 1}: ${fillText(cell.fill)}`}
                onClick={() => actions.setFill(selected, s, cell.fill === 1 ? 2 : 1)}
              >
                {fillText(cell.fill)}
              </button>
              <div className="po32-Cell-steppers">
                <Stepper label={`Fewer repeats, step ${s + 1}`} disabled={cell.fill <= 1} onStep={() => actions.setFill(selected, s, cell.fill - 1)}>−</Stepper>
                <Stepper label={`More repeats, step ${s + 1}`} disabled={cell.fill >= 15} onStep={() => actions.setFill(selected, s, cell.fill + 1)}>+</Stepper>
              </div>
            </div>
          );
        })}
      </div>
      <div className="po32-Grid-row po32-Grid-extra" {...morphHelp}>
        <span className="po32-Grid-name">{`Morph · ${selName}`}</span>
        {STEPS.map((s) => {
          const cell = selCells[s];
          if (cell.instrument !== selected + 1) return <span key={s} className="po32-Cell-empty" />;
          const locked = cell.morph !== null;
          const at = cell.morph ?? morph;
          return (
            <div key={s} className="po32-Cell">
              <button
                type="button"
                className="po32-Cell-value"
                aria-label={`${locked ? 'Unlock Morph' : 'Lock Morph'}, step ${s + 1}: ${stepMorphText(cell.morph)}`}
                onClick={() => actions.setMorph(selected, s, locked ? null : morph)}
              >
                {stepMorphText(cell.morph)}
              </button>
              <div className="po32-Cell-steppers">
                <Stepper label={`Morph towards A, step ${s + 1}`} disabled={at <= 0} onStep={() => actions.setMorph(selected, s, Math.max(0, Math.round((at - 0.05) * 100) / 100))}>−</Stepper>
                <Stepper label={`Morph towards B, step ${s + 1}`} disabled={at >= 1} onStep={() => actions.setMorph(selected, s, Math.min(1, Math.round((at + 0.05) * 100) / 100))}>+</Stepper>
              </div>
            </div>
          );
        })}
      </div>
    </div>
  );
});
