// Status texts and the shown stage of a StepList.

export interface Stage {
  label: string;
  status: string;
  detail?: string;
  progress?: number;
}

export const clamp01 = (v: number): number => Math.min(1, Math.max(0, v));

export function stageStatusText(stage: Stage): string {
  if (stage.detail) return stage.detail;
  if (stage.status === 'done') return 'Done';
  if (stage.status === 'fail') return 'Failed';
  if (stage.status === 'now' && typeof stage.progress === 'number' && Number.isFinite(stage.progress)) {
    return `${Math.round(clamp01(stage.progress) * 100)}%`;
  }
  return '';
}

/** Index of the stage a one-line list shows. */
export function lineStageIndex(stages: Stage[]): number {
  const active = stages.findIndex((s) => s.status === 'now' || s.status === 'fail');
  if (active >= 0) return active;
  if (stages.length > 0 && stages.every((s) => s.status === 'done')) return stages.length - 1;
  return 0;
}

export function lineText(stages: Stage[]): { index: number; label: string; text: string } {
  const index = lineStageIndex(stages);
  const stage = stages[index];
  const status = stage ? stageStatusText(stage) : '';
  const step = `Step ${index + 1} of ${stages.length}`;
  return { index, label: stage?.label ?? '', text: status ? `${step} · ${status}` : step };
}

export interface PartCellData {
  state: string;
  fill?: number;
}

export function partFill(cell: PartCellData): number {
  if (typeof cell.fill === 'number' && Number.isFinite(cell.fill)) return clamp01(cell.fill);
  return cell.state === 'empty' || cell.state === 'missing' || cell.state === 'sent' ? 0 : 1;
}
