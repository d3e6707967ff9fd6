// Length cap for log lines and the text form of console arguments.
import { isOpeningQuote, isSpace, lineStart } from './chars';

export const LINE_CAP = 64000;
export const CUT_NOTE = `(cut: over ${LINE_CAP} characters)`;
export const OBJECT_TOO_BIG = '[object too big to log]';
export const OBJECT_UNLOGGABLE = '[object that could not be logged]';

/** Cuts a text over the cap at white space, never inside a quotation that opens on the cut's line. */
export function capLogText(text: string): string {
  if (text.length <= LINE_CAP) return text;
  let cut = LINE_CAP;
  while (cut > 0 && !isSpace(text[cut - 1])) cut--;
  for (let i = lineStart(text, cut); i < cut; i++) {
    if (isOpeningQuote(text, i)) {
      cut = i;
      break;
    }
  }
  return text.slice(0, cut) + CUT_NOTE;
}

const SENSITIVE_KEY = /(?:licen[cs]e|api|access|secret|private|signing|activation|product)[ _-]?key|secret|token|passw(?:or)?d|passphrase|pwd|cookie|signature|authorization|credential|session[_-]?id|auth[_-]?code|code[_-]?verifier|serial|e-?mail|phone|address|customer|account|owner|instance|(?:user|device|machine)[ _-]?id|user[ _-]?name|udid|imei/i;

/** Whether a property name may hold personal or secret data. */
export function isSensitiveKey(key: string): boolean {
  return SENSITIVE_KEY.test(key);
}

class BudgetExceeded extends Error {}

/** JSON of an object without sensitive properties, or a fixed text when it is too big or cannot be written. */
function objectText(value: object, budget: number): string {
  let used = 0;
  try {
    const json = JSON.stringify(value, function (this: unknown, key: string, v: unknown) {
      if (key === '' || Array.isArray(this)) return v;
      if (isSensitiveKey(key)) return undefined;
      used += key.length + 4 + (typeof v === 'string' ? v.length : 0);
      if (used > budget) throw new BudgetExceeded();
      return v;
    });
    return json ?? '';
  } catch (err) {
    return err instanceof BudgetExceeded ? OBJECT_TOO_BIG : OBJECT_UNLOGGABLE;
  }
}

function errorText(err: Error): string {
  const head = `${err.name}: ${err.message}`;
  return err.stack ? `${head}\n${err.stack}` : head;
}

/** One text for the arguments of a console call, stopping once the cap is passed. */
export function formatLogArguments(args: readonly unknown[]): string {
  const parts: string[] = [];
  let length = 0;
  for (const arg of args) {
    if (length > LINE_CAP) break;
    let text: string;
    if (arg instanceof Error) text = errorText(arg);
    else if (arg !== null && typeof arg === 'object') text = objectText(arg, LINE_CAP - length);
    else {
      try {
        text = String(arg);
      } catch {
        text = OBJECT_UNLOGGABLE;
      }
    }
    parts.push(text);
    length += text.length + 1;
  }
  return parts.join(' ');
}
