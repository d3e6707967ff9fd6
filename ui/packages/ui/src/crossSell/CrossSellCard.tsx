// "Use Other Gear Too?": the once-per-installation card, and the slot that decides when
// it shows.
import { useEffect, useId, useState } from 'react';
import { ActionIcon, Button } from '@mantine/core';
import { ExternalLink, X } from 'lucide-react';
import type { HeadingLevel } from '../shell/Section';
import { CHANNEL_PHRASES, listedProducts, type Channel, type ListedProduct } from './catalogue';
import { guardedOpen, useOpenGuard } from './openGuard';
import { DeviceNames, ProductIcon } from './ProductParts';
import { useAppTools } from './AppToolsContext';
import './crossSell.css';

export interface CrossSellCardProps {
  products: ListedProduct[];
  channel: Channel;
  headingLevel?: HeadingLevel;
  onDismiss(): void;
  open(url: string, productId: string): unknown;
  onOpenError(url: string, error: unknown): void;
}

export function CrossSellCard({ products, channel, headingLevel = 4, onDismiss, open, onOpenError }: CrossSellCardProps) {
  const guard = useOpenGuard();
  const titleId = useId();
  const one = products.length === 1;
  const Heading = `h${headingLevel}` as const;
  return (
    <section className="fnw-CrossSell" aria-labelledby={titleId} data-testid="cross-sell-card">
      <div className="fnw-CrossSell-header">
        <Heading id={titleId} className="fnw-CrossSell-title">Use Other Gear Too?</Heading>
        <ActionIcon variant="subtle" size={44} aria-label="Dismiss" onClick={onDismiss}><X size={18} /></ActionIcon>
      </div>
      <p className="fnw-CrossSell-intro">{one ? 'I make an app for another device too.' : 'I make apps for a few other devices too.'}</p>
      <ul className="fnw-CrossSell-list">
        {products.map(({ product, url }) => (
          <li key={product.id} className="fnw-CrossSell-row">
            <ProductIcon product={product} />
            <span className="fnw-MoreFrom-text">
              <span className="fnw-MoreFrom-name">
                {product.name}
                {product.tag && <span className="fnw-Product-tag">{product.tag}</span>}
              </span>
              <DeviceNames devices={product.devices} />
            </span>
            <Button variant="light" rightSection={<ExternalLink size={14} aria-hidden />}
              aria-label={`Get ${product.name} (${CHANNEL_PHRASES[channel]})`}
              onClick={() => guardedOpen(guard, url, product.id, open, onOpenError)}>
              Get
            </Button>
          </li>
        ))}
      </ul>
      <div className="fnw-CrossSell-footer">
        <Button variant="subtle" onClick={onDismiss}>No Thanks</Button>
        <span className="fnw-CrossSell-hint">{one ? "You'll find it any time in More Apps." : "You'll find these any time in More Apps."}</span>
      </div>
    </section>
  );
}

export interface CrossSellSlotProps {
  busy: boolean;
  blocked: boolean;
  /** Where focus goes after dismissal; the page's first level-1 heading by default. */
  focusAfterDismiss?: () => HTMLElement | null;
  headingLevel?: HeadingLevel;
}

function focusHeading(el: HTMLElement | null): void {
  if (!el) return;
  if (el.tabIndex < 0 && !el.hasAttribute('tabindex')) el.setAttribute('tabindex', '-1');
  el.focus();
}

export function CrossSellSlot({ busy, blocked, focusAfterDismiss, headingLevel = 4 }: CrossSellSlotProps) {
  const tools = useAppTools();
  const schedule = tools?.cardSchedule ?? null;
  const products = tools ? listedProducts(tools.currentApp, tools.channel, 'cross_sell_30d') : [];
  const available = products.length > 0;
  const [state, setState] = useState(() => schedule?.sessionState() ?? 'none');
  const [due, setDue] = useState(false);

  useEffect(() => {
    if (!schedule) return;
    let alive = true;
    const check = () => {
      setState(schedule.sessionState());
      void schedule.isDue().then((d) => alive && setDue(d));
    };
    check();
    const off = schedule.subscribe(check);
    return () => {
      alive = false;
      off();
    };
  }, [schedule]);

  useEffect(() => {
    if (!schedule || state !== 'none' || !due || !available || busy || blocked) return;
    let alive = true;
    void schedule.markShown().then((ok) => alive && ok && setState('shown'));
    return () => {
      alive = false;
    };
  }, [schedule, state, due, available, busy, blocked]);

  if (!tools || !schedule || !available || state !== 'shown') return null;
  const dismiss = () => {
    void schedule.dismiss();
    setState('dismissed');
    focusHeading(focusAfterDismiss ? focusAfterDismiss() : document.querySelector<HTMLElement>('main h1, h1'));
  };
  return (
    <CrossSellCard products={products} channel={tools.channel} headingLevel={headingLevel} onDismiss={dismiss}
      open={tools.openCardApp} onOpenError={tools.onOpenError} />
  );
}
