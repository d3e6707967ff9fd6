// A centred error message with actions and collapsible details.
import { useId, useState, type ReactNode } from 'react';
import { Button, Text, Title, UnstyledButton } from '@mantine/core';
import { ChevronDown, ChevronRight } from 'lucide-react';
import './status.css';

export interface ErrorStateAction {
  label: string;
  onClick: () => void;
  icon?: ReactNode;
  variant?: 'tonal';
  disabled?: boolean;
}

export interface ErrorStateProps {
  title: ReactNode;
  body?: ReactNode;
  action?: ErrorStateAction;
  secondary?: Omit<ErrorStateAction, 'variant'>;
  details?: unknown;
  size?: 'page' | 'compact';
  level?: 1 | 2 | 3 | 4 | 5 | 6;
  children?: ReactNode;
  className?: string;
}

/** The details text without any leading "Error:" prefixes. */
export function detailsText(details: unknown): string {
  const text = details instanceof Error ? String(details) : String(details ?? '');
  return text.replace(/^(\s*Error:\s*)+/, '');
}

export function ErrorState({ title, body, action, secondary, details, size = 'page', level = 2, children, className }: ErrorStateProps) {
  const [open, setOpen] = useState(false);
  const detailsId = useId();
  return (
    <div className={['fnw-ErrorState', className].filter(Boolean).join(' ')} data-size={size} data-state="error">
      <div role="alert" className="fnw-ErrorState-text">
        <Title order={level} className="fnw-ErrorState-title">{title}</Title>
        {body ? <Text size="sm" c="dimmed">{body}</Text> : null}
      </div>
      {children}
      {action || secondary ? (
        <div className="fnw-ErrorState-actions">
          {action ? (
            <Button variant={action.variant === 'tonal' ? 'light' : 'filled'} leftSection={action.icon} disabled={action.disabled} onClick={action.onClick} className="fnw-ErrorState-main">
              {action.label}
            </Button>
          ) : null}
          {secondary ? (
            <Button variant="subtle" leftSection={secondary.icon} disabled={secondary.disabled} onClick={secondary.onClick}>{secondary.label}</Button>
          ) : null}
        </div>
      ) : null}
      {details !== undefined && details !== null ? (
        <div className="fnw-ErrorState-details">
          <UnstyledButton aria-expanded={open} aria-controls={detailsId} onClick={() => setOpen((o) => !o)} className="fnw-ErrorState-toggle">
            {open ? <ChevronDown size={16} aria-hidden="true" /> : <ChevronRight size={16} aria-hidden="true" />}
            {open ? 'Hide Details' : 'Show Details'}
          </UnstyledButton>
          {open ? <pre id={detailsId} tabIndex={0} aria-label="Error details" className="fnw-ErrorState-pre">{detailsText(details)}</pre> : null}
        </div>
      ) : null}
    </div>
  );
}
