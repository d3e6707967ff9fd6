// A large full-window card for guided moments (recording, restoring).
import { useEffect, useId, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { ActionIcon } from '@mantine/core';
import { X } from 'lucide-react';
import { useEscapeLayer, onEscapeStackChange, topmostVisible } from '../layers/escapeStack';
import { useFocusTrap } from '../layers/focusTrap';
import { useWindowSizeClass } from '../shell/sizeClass';
import { FlatSurface } from '../shell/Section';
import { useReducedMotion } from '../controls/inputHelpers';
import './dialogs.css';

export interface FeatureCardProps {
  opened: boolean;
  title: string;
  eyebrow?: ReactNode;
  subtitle?: ReactNode;
  art?: ReactNode;
  children?: ReactNode;
  actions?: ReactNode;
  stackActions?: boolean;
  onBack: () => void;
  onClose?: () => void;
  closeLabel?: string;
  alert?: boolean;
  stateKey?: string;
  announcement?: string;
  zIndex?: number;
  className?: string;
}

const DIALOGS = '[aria-modal="true"], [role="dialog"], [role="alertdialog"]';
const MARK = 'feature-card';

function shown(el: HTMLElement): boolean {
  return el.getClientRects().length > 0 && !el.closest('[hidden], [inert]');
}

export function FeatureCard(props: FeatureCardProps) {
  const { opened, title, eyebrow, subtitle, art, children, actions, stackActions = false, onBack, onClose, closeLabel = 'Close', alert = false, zIndex = 270, className } = props;
  const stateKey = props.stateKey ?? title;
  const announcement = props.announcement ?? title;
  const { sizeClass } = useWindowSizeClass();
  const reduced = useReducedMotion();
  const cardRef = useRef<HTMLDivElement>(null);
  const actionsRef = useRef<HTMLDivElement>(null);
  const titleId = useId();
  const [covered, setCovered] = useState(false);
  const [said, setSaid] = useState('');

  useFocusTrap(opened && !covered, cardRef);
  useEscapeLayer(opened, () => onBack());

  useEffect(() => {
    if (opened) setSaid(announcement);
    else setSaid('');
  }, [opened, stateKey, announcement]);

  // Focus on open and whenever the state changes; the mark follows the choice.
  const marked = useRef<HTMLElement | null>(null);
  const focusTarget = () => {
    const card = cardRef.current;
    if (!card) return null;
    const auto = [...card.querySelectorAll<HTMLElement>('[data-autofocus]')].find((el) => el.getAttribute('data-autofocus') !== MARK && shown(el));
    if (auto) return auto;
    const buttons = [...(actionsRef.current?.querySelectorAll<HTMLButtonElement>('button') ?? [])].filter((b) => !b.disabled && shown(b));
    if (buttons.length) return buttons[buttons.length - 1];
    const t = card.querySelector<HTMLElement>(`#${CSS.escape(titleId)}`);
    if (t) t.tabIndex = -1;
    return t;
  };
  const mark = (el: HTMLElement | null) => {
    if (marked.current && marked.current !== el && marked.current.getAttribute('data-autofocus') === MARK) marked.current.removeAttribute('data-autofocus');
    marked.current = el;
    if (el && !el.hasAttribute('data-autofocus')) el.setAttribute('data-autofocus', MARK);
  };
  useEffect(() => {
    if (!opened) return;
    const raf = requestAnimationFrame(() => {
      const el = focusTarget();
      mark(el);
      el?.focus({ preventScroll: true });
    });
    return () => cancelAnimationFrame(raf);
  }, [opened, stateKey]);
  useEffect(() => {
    if (!opened) mark(null);
  }, [opened]);

  // Covered: another dialog above the card takes the focus until it goes.
  useEffect(() => {
    if (!opened) return;
    const check = () => {
      const card = cardRef.current;
      if (!card) return;
      const top = topmostVisible(DIALOGS);
      const isCovered = !!top && !card.contains(top) && top !== card;
      setCovered((prev) => {
        if (prev && !isCovered) mark(focusTarget());
        return isCovered;
      });
    };
    const mo = new MutationObserver((records) => {
      if (records.some((r) => !cardRef.current?.contains(r.target))) check();
    });
    mo.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['aria-modal', 'role', 'data-open', 'inert', 'hidden', 'style'] });
    const off = onEscapeStackChange(check);
    check();
    return () => {
      mo.disconnect();
      off();
    };
  }, [opened]);

  if (!opened) return null;
  return createPortal(
    <div
      className="fnw-FeatureCard-layer"
      style={{ zIndex }}
      data-layout={sizeClass === 'compact' ? 'stacked' : 'split'}
      data-reduced-motion={reduced ? '' : undefined}
      data-covered={covered ? '' : undefined}
    >
      <div
        ref={cardRef}
        role={alert ? 'alertdialog' : 'dialog'}
        aria-modal="true"
        aria-labelledby={titleId}
        data-fnw-back-layer=""
        data-art={art ? '' : undefined}
        className={['fnw-FeatureCard', className].filter(Boolean).join(' ')}
      >
        {onClose ? (
          <ActionIcon variant="subtle" color="gray" size={44} radius="xl" className="fnw-FeatureCard-close" aria-label={closeLabel} title={closeLabel} onClick={onClose}>
            <X size={20} />
          </ActionIcon>
        ) : null}
        {art ? <div className="fnw-FeatureCard-art">{art}</div> : null}
        <div className="fnw-FeatureCard-main">
          <div className="fnw-FeatureCard-titleBlock">
            {eyebrow ? <div className="fnw-FeatureCard-eyebrow">{eyebrow}</div> : null}
            <h1 id={titleId} className="fnw-FeatureCard-title">{title}</h1>
            {subtitle ? <p className="fnw-FeatureCard-subtitle">{subtitle}</p> : null}
          </div>
          {children ? <div className="fnw-FeatureCard-body"><FlatSurface>{children}</FlatSurface></div> : null}
          {actions ? <div ref={actionsRef} className="fnw-FeatureCard-actions" data-stack={stackActions ? '' : undefined}>{actions}</div> : null}
        </div>
        <div role="status" className="fnw-visually-hidden">{said}</div>
      </div>
    </div>,
    document.body,
  );
}
