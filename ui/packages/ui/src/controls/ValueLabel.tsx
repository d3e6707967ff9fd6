// The editable value of a slider: a button that opens a text field; bad input keeps it open.
import { forwardRef, useEffect, useId, useImperativeHandle, useRef, useState, type Ref } from 'react';

export interface ValueLabelProps {
  label: string;
  valueText: string;
  parseText?: (text: string) => number | null;
  onCommit?: (value: number) => void;
  dragging?: boolean;
  disabled?: boolean;
}

export interface ValueLabelHandle {
  openEditor: () => void;
}

export const ValueLabel = forwardRef(function ValueLabel({ label, valueText, parseText, onCommit, dragging, disabled }: ValueLabelProps, ref: Ref<ValueLabelHandle>) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState('');
  const [error, setError] = useState(false);
  const input = useRef<HTMLInputElement>(null);
  const skipBlur = useRef(false);
  const errorId = useId();
  const editable = !!parseText && !!onCommit;
  const open = () => {
    if (disabled || !editable) return;
    setText(valueText);
    setError(false);
    setEditing(true);
  };
  useImperativeHandle(ref, () => ({ openEditor: open }));
  useEffect(() => {
    if (!editing) return;
    input.current?.focus();
    input.current?.select();
  }, [editing]);

  if (!editable) return <span className="fnw-ValueLabel" data-highlight={dragging || undefined}>{valueText}</span>;

  const commit = () => {
    const n = parseText!(text.trim());
    if (n === null || !Number.isFinite(n)) {
      setError(true);
      return false;
    }
    setEditing(false);
    onCommit!(n);
    return true;
  };

  if (!editing) {
    return (
      <button type="button" className="fnw-ValueLabel-button" aria-label={`Edit ${label} value`} disabled={disabled} data-highlight={dragging || undefined} onClick={open}>
        {valueText}
      </button>
    );
  }
  return (
    <span className="fnw-ValueLabel-editor">
      <input
        ref={input}
        className="fnw-value-input"
        type="text"
        inputMode="decimal"
        aria-label={`${label} value`}
        aria-invalid={error || undefined}
        aria-describedby={error ? errorId : undefined}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          setError(false);
        }}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === 'Enter') {
            e.preventDefault();
            commit();
          } else if (e.key === 'Escape') {
            e.preventDefault();
            skipBlur.current = true;
            setEditing(false);
          }
        }}
        onPointerDown={(e) => e.stopPropagation()}
        onBlur={() => {
          if (skipBlur.current) {
            skipBlur.current = false;
            return;
          }
          commit();
        }}
      />
      {error ? (
        <span id={errorId} role="alert" className="fnw-ValueLabel-error">
          Not a valid value
        </span>
      ) : null}
    </span>
  );
});
