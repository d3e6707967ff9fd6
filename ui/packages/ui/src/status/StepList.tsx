// Progress through named stages: one line on phones, an ordered list elsewhere.
import { useId } from 'react';
import { useWindowSizeClass } from '../shell/sizeClass';
import { useIsFlatSurface } from '../shell/Section';
import { clamp01, lineText, stageStatusText, type Stage } from './stages';
import './status.css';

export interface StepListProps {
  stages: Stage[];
  variant?: 'auto' | 'line' | 'list';
  label?: string;
  surface?: 'card' | 'flat' | 'auto';
}

function Progress({ value }: { value: number }) {
  const pct = Math.round(clamp01(value) * 100);
  return (
    <div role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={pct} className="fnw-StepList-bar">
      <div style={{ width: `${pct}%` }} />
    </div>
  );
}

const hasProgress = (s: Stage) => s.status === 'now' && typeof s.progress === 'number' && Number.isFinite(s.progress);

export function StepList({ stages, variant = 'auto', label = 'Steps', surface = 'card' }: StepListProps) {
  const { sizeClass } = useWindowSizeClass();
  const flat = useIsFlatSurface(surface);
  const id = useId();
  const line = variant === 'line' || (variant === 'auto' && sizeClass === 'compact');
  if (line) {
    const { index, label: stageLabel, text } = lineText(stages);
    const stage = stages[index];
    return (
      <div className="fnw-StepList" data-form="line" data-flat={flat ? '' : undefined} aria-label={label} role="group">
        <div className="fnw-StepList-line" data-status={stage?.status}>
          <span className="fnw-StepList-dot" data-status={stage?.status} aria-hidden="true" />
          <span className="fnw-StepList-label">{stageLabel}</span>
          <span className="fnw-StepList-status">{text}</span>
        </div>
        {stage && hasProgress(stage) ? <Progress value={stage.progress!} /> : null}
      </div>
    );
  }
  return (
    <div className="fnw-StepList" data-form="list" data-flat={flat ? '' : undefined}>
      <ol aria-labelledby={`${id}-label`} className="fnw-StepList-list">
        <span id={`${id}-label`} className="fnw-visually-hidden">{label}</span>
        {stages.map((s, i) => (
          <li key={i} data-status={s.status} aria-current={s.status === 'now' ? 'step' : undefined} className="fnw-StepList-row">
            <span className="fnw-StepList-dot" data-status={s.status} aria-hidden="true" />
            <span className="fnw-StepList-label">{s.label}</span>
            <span className="fnw-StepList-status">{stageStatusText(s)}</span>
            {hasProgress(s) ? <Progress value={s.progress!} /> : null}
          </li>
        ))}
      </ol>
    </div>
  );
}
