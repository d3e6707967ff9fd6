// Cells of the transfer screens' progress maps, and their legend.
import type { ComponentType } from 'react';
import { partFill } from './stages';
import './status.css';

export interface PartCellProps {
  state: string;
  fill?: number;
  current?: boolean;
  marked?: boolean;
}

export function PartCell({ state, fill, current, marked }: PartCellProps) {
  return (
    <i className="fnw-PartCell" data-state={state} data-current={current ? '' : undefined} data-marked={marked ? '' : undefined}>
      <b style={{ '--part-fill': String(partFill({ state, fill })) } as Record<string, string>} />
    </i>
  );
}

export interface PartLegendProps {
  items: Array<{ state: string; label: string; tag?: string }>;
  cell?: ComponentType<PartCellProps>;
}

export function PartLegend({ items, cell: Cell = PartCell }: PartLegendProps) {
  return (
    <div className="fnw-PartLegend" aria-hidden="true">
      {items.map((it) => (
        <span key={it.state} className="fnw-PartLegend-entry">
          <Cell state={it.state} fill={partFill({ state: it.state })} />
          <span>{it.label}</span>
          {it.tag ? <span className="fnw-PartLegend-tag">{it.tag}</span> : null}
        </span>
      ))}
    </div>
  );
}
