// The value under a knob or fader: a small button that opens the value editor in place.
import { useEffect, useRef } from 'react';

export interface ValueReadoutProps {
  label: string;
  text: string;
  disabled?: boolean;
  highlighted?: boolean;
  editing: boolean;
  editText: string;
  setEditText: (t: string) => void;
  openEditor: () => void;
  commitEditor: () => void;
  cancelEditor: () => void;
  className: string;
}

export function ValueReadout(p: ValueReadoutProps) {
  const input = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!p.editing) return;
    input.current?.focus();
    input.current?.select();
  }, [p.editing]);
  if (p.editing) {
    return (
      <input
        ref={input}
        className={`${p.className} fnw-value-input`}
        type="text"
        inputMode="decimal"
        aria-label={`${p.label} value`}
        value={p.editText}
        onChange={(e) => p.setEditText(e.target.value)}
        onBlur={p.commitEditor}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === 'Enter') {
            e.preventDefault();
            p.commitEditor();
          } else if (e.key === 'Escape') {
            e.preventDefault();
            p.cancelEditor();
          }
        }}
        onPointerDown={(e) => e.stopPropagation()}
      />
    );
  }
  return (
    <button
      type="button"
      className={p.className}
      aria-label={`Edit ${p.label} value`}
      disabled={p.disabled}
      data-highlight={p.highlighted || undefined}
      onClick={p.openEditor}
    >
      {p.text}
    </button>
  );
}
