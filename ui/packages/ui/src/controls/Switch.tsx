// An on/off switch: a button with role "switch" and its caption.
import './controls.css';

export interface SwitchProps {
  label: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  captionSide?: 'bottom' | 'right';
  hideCaption?: boolean;
  disabled?: boolean;
  focusableWhenDisabled?: boolean;
  'aria-describedby'?: string;
  className?: string;
}

export function Switch({ label, checked, onChange, captionSide = 'bottom', hideCaption = false, disabled = false, focusableWhenDisabled = false, className, ...rest }: SwitchProps) {
  const soft = disabled && focusableWhenDisabled;
  return (
    <span className={['fnw-Switch', className].filter(Boolean).join(' ')} data-caption-side={captionSide} data-disabled={disabled || undefined}>
      <button
        type="button"
        role="switch"
        className="fnw-Switch-track"
        aria-checked={checked}
        aria-label={label}
        aria-describedby={rest['aria-describedby']}
        aria-disabled={soft || undefined}
        disabled={disabled && !focusableWhenDisabled}
        data-checked={checked || undefined}
        onClick={() => {
          if (!disabled) onChange(!checked);
        }}
      >
        <span className="fnw-Switch-thumb" />
      </button>
      {hideCaption ? null : (
        <span className="fnw-Switch-caption" aria-hidden="true">
          {label}
        </span>
      )}
    </span>
  );
}
