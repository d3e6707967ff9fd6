// "More From Fenwright Studio": one button per other product of the maker.
import { useId } from 'react';
import { ExternalLink } from 'lucide-react';
import { useNextHeadingLevel, type HeadingLevel } from '../shell/Section';
import { CHANNEL_PHRASES, listedProducts, type Channel, type ListedProduct, type Placement } from './catalogue';
import { guardedOpen, useOpenGuard } from './openGuard';
import { DeviceNames, ProductIcon } from './ProductParts';
import './crossSell.css';

export interface MoreFromListProps {
  currentApp: string;
  channel: Channel;
  placement: Placement;
  open(url: string, productId: string): unknown;
  onOpenError(url: string, error: unknown): void;
  title?: string;
  intro?: string;
  headingLevel?: HeadingLevel;
  hideTitle?: boolean;
  bordered?: boolean;
  products?: ListedProduct[];
}

function ProductButton({ entry, channel, onOpen }: { entry: ListedProduct; channel: Channel; onOpen: () => void }) {
  const ids = useId();
  const { product } = entry;
  const described = [`${ids}-pitch`, `${ids}-devices`, product.tag ? `${ids}-tag` : null].filter(Boolean).join(' ');
  return (
    <li>
      <button type="button" className="fnw-MoreFrom-item" aria-label={`${product.name} (${CHANNEL_PHRASES[channel]})`}
        aria-describedby={described} data-product={product.id} onClick={onOpen}>
        <ProductIcon product={product} />
        <span className="fnw-MoreFrom-text">
          <span className="fnw-MoreFrom-name">
            {product.name}
            {product.tag && <span id={`${ids}-tag`} className="fnw-Product-tag">{product.tag}</span>}
          </span>
          <span id={`${ids}-pitch`} className="fnw-MoreFrom-pitch">{product.pitch}</span>
          <DeviceNames id={`${ids}-devices`} devices={product.devices} />
        </span>
        <ExternalLink size={16} aria-hidden />
      </button>
    </li>
  );
}

export function MoreFromList(props: MoreFromListProps) {
  const { currentApp, channel, placement, open, onOpenError, title = 'More From Fenwright Studio', headingLevel, hideTitle = false, bordered = false } = props;
  const guard = useOpenGuard();
  const level = useNextHeadingLevel(headingLevel, 3);
  const titleId = useId();
  const products = props.products ?? listedProducts(currentApp, channel, placement);
  if (products.length === 0) return null;
  const intro = props.intro ?? (products.length === 1 ? 'I make this too.' : 'I make these too.');
  const Heading = `h${level}` as const;
  return (
    <section className="fnw-MoreFrom" data-bordered={bordered || undefined} data-placement={placement}
      aria-labelledby={hideTitle ? undefined : titleId} aria-label={hideTitle ? title : undefined}>
      {!hideTitle && <Heading id={titleId} className="fnw-MoreFrom-title">{title}</Heading>}
      <p className="fnw-MoreFrom-intro">{intro}</p>
      <ul className="fnw-MoreFrom-list">
        {products.map((entry) => (
          <ProductButton key={entry.product.id} entry={entry} channel={channel}
            onOpen={() => guardedOpen(guard, entry.url, entry.product.id, open, onOpenError)} />
        ))}
      </ul>
    </section>
  );
}
