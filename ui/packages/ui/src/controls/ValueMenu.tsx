// The small menu of a value control: "Enter Value" and "Reset", opened by a long press.
import { Menu } from '@mantine/core';
import type { SyntheticEvent } from 'react';

export interface ValueMenuProps {
  opened: boolean;
  onClose: () => void;
  label: string;
  onEnterValue?: () => void;
  onReset?: () => void;
}

const stop = (e: SyntheticEvent) => e.stopPropagation();

export function ValueMenu({ opened, onClose, label, onEnterValue, onReset }: ValueMenuProps) {
  return (
    <Menu opened={opened} onClose={onClose} position="bottom" withinPortal returnFocus={false} closeOnItemClick>
      <Menu.Target>
        <span className="fnw-ValueMenu-target" aria-label={`${label} Options`} aria-hidden={!opened || undefined} />
      </Menu.Target>
      <Menu.Dropdown onPointerDown={stop} onPointerMove={stop} onPointerUp={stop} onKeyDown={stop} onDoubleClick={stop}>
        {onEnterValue ? (
          <Menu.Item className="fnw-ValueMenu-item" onClick={onEnterValue}>
            Enter Value
          </Menu.Item>
        ) : null}
        {onReset ? (
          <Menu.Item className="fnw-ValueMenu-item" onClick={onReset}>
            Reset
          </Menu.Item>
        ) : null}
      </Menu.Dropdown>
    </Menu>
  );
}
