// Pieces the list and the card share: the product icon and device names that keep
// hyphenated models whole.
import type { AppCatalogueEntry } from './catalogue';

export function ProductIcon({ product }: { product: AppCatalogueEntry }) {
  return <img className="fnw-Product-icon" src={product.icon} width={40} height={40} alt="" decoding="async" />;
}

/** Device models; every word with a hyphen is one unit, and `commas` puts a comma after each but the last. */
export function DeviceNames({ devices, id }: { devices: string; id?: string }) {
  const models = devices.split(', ');
  return (
    <span id={id} className="fnw-Product-devices">
      {models.map((model, i) => (
        <span key={i}>
          {model.split(' ').map((word, j) => (
            <span key={j}>
              {j > 0 && ' '}
              {word.includes('-') ? <span style={{ whiteSpace: 'nowrap' }}>{word}</span> : word}
            </span>
          ))}
          {i < models.length - 1 && ', '}
        </span>
      ))}
    </span>
  );
}
