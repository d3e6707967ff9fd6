// Scrubbing of personal and secret content from log lines and usage reports.
// Every pass is a left-to-right scanner (or a regular expression whose every attempt is
// bounded in length), so a line costs time linear in its length whatever it holds.
import {
  Splicer, firstOpeningQuote, isAlnum, isAsciiAlnum, isAsciiLetter, isDelimiter, isDigit,
  isLetter, isOpeningQuote, isSpace, lineEnd, lineStart,
} from './chars';

export const MARKERS = {
  path: '<path>', email: '<email>', quoted: '<quoted>', file: '<file>',
  secret: '<secret>', id: '<id>', ip: '<ip>', serial: '<serial>',
} as const;

// Each alternative is a short literal, so one attempt never reads far.
const SECRET_KEYWORD = /(?:licen[cs]e|api|access|secret|private|signing|activation|product)[ _-]?key|secret|token|passw(?:or)?d|passphrase|pwd|cookie|signature|authorization|credential|session[_-]?id|auth[_-]?code|code[_-]?verifier/gi;

/** Index of the first secret keyword, not counting the word inside an existing marker. */
function findSecretKeyword(text: string): number {
  SECRET_KEYWORD.lastIndex = 0;
  for (;;) {
    const m = SECRET_KEYWORD.exec(text);
    if (!m) return -1;
    const at = m.index;
    const insideMarker = m[0].length === 6 && m[0].toLowerCase() === 'secret' && text[at - 1] === '<' && text[at + 6] === '>';
    if (!insideMarker) return at;
    SECRET_KEYWORD.lastIndex = at + 1;
  }
}

/** Everything from the keyword's stretch to the end of the text becomes the secret marker. */
function secretCut(text: string, quoteRule: boolean): string {
  const at = findSecretKeyword(text);
  if (at < 0) return text;
  let p = at;
  while (p > 0 && !isDelimiter(text[p - 1])) p--;
  while (p < at && isSpace(text[p])) p++;
  if (quoteRule) {
    const q = firstOpeningQuote(text, lineStart(text, p), p);
    if (q >= 0) p = q;
  }
  return text.slice(0, p) + MARKERS.secret;
}

function isPathBoundary(text: string, i: number): boolean {
  if (i === 0) return true;
  const prev = text[i - 1];
  if (prev === '\n') return true;
  return !(isAlnum(prev) || prev === '.' || prev === '/' || prev === '\\' || prev === '-');
}

function isPathStart(text: string, i: number): boolean {
  const c = text[i];
  if (c === 'c' && text.startsWith('content://', i)) return true;
  if (c === 'f' && text.startsWith('file://', i)) return true;
  if (isAsciiLetter(c) && text[i + 1] === ':' && (text[i + 2] === '\\' || text[i + 2] === '/')) return true;
  if (c === '\\' && text[i + 1] === '\\') return true;
  const slash = c === '~' ? i + 1 : i;
  if (text[slash] !== '/') return false;
  const next = text[slash + 1];
  return next !== undefined && next !== '/' && !isSpace(next);
}

/** A path start and the rest of its line become the path marker; the line break stays. */
function pathsToLineEnd(text: string, quoteRule: boolean): string {
  const out = new Splicer(text);
  for (let i = 0; i < text.length; i++) {
    if (!isPathBoundary(text, i) || !isPathStart(text, i)) continue;
    let start = i;
    if (quoteRule) {
      const q = firstOpeningQuote(text, lineStart(text, i), i);
      if (q >= 0) start = q;
    }
    const end = lineEnd(text, i);
    out.replace(start, end, MARKERS.path);
    i = end;
  }
  return out.finish();
}

const ADDRESS = /(?:content|file):\/\//gi;

/** content:// and file:// addresses in any letter case, anywhere, to the end of the line. */
function addressesToLineEnd(text: string, quoteRule: boolean): string {
  const out = new Splicer(text);
  ADDRESS.lastIndex = 0;
  let m: RegExpExecArray | null;
  while ((m = ADDRESS.exec(text))) {
    let start = m.index;
    if (quoteRule) {
      const q = firstOpeningQuote(text, lineStart(text, start), start);
      if (q >= 0) start = q;
    }
    const end = lineEnd(text, m.index);
    out.replace(start, end, MARKERS.path);
    ADDRESS.lastIndex = end + 1;
  }
  return out.finish();
}

const QUOTES = new Set(['"', "'", '`', '\u2018', '\u2019', '\u201C', '\u201D']);
const isQuote = (c: string) => QUOTES.has(c);
const DRIVE_STOP = (c: string) => c === '\n' || c === '"' || c === "'" || c === '`' || c === '<' || c === '>' || c === '|' || c === ',' || c === ':';
const FOLDER_NAME_STOP = (c: string) => c === '/' || c === '\n' || isQuote(c) || c === '`' || c === '<' || c === '>';
const LAST_NAME_STOP = (c: string) => FOLDER_NAME_STOP(c) || c === '(' || c === ')' || c === ':' || c === ',';
const HOME_STOP = (c: string) => c === '\n' || isQuote(c) || c === '`' || c === '<' || c === '>' || c === '(' || c === ')' || c === ':' || c === ',';
const FOLDER_BOUNDARY = new Set(['(', '[', '"', "'", '`', '=', ':', ',', '{']);

function scanWhile(text: string, from: number, keep: (c: string) => boolean): number {
  let k = from;
  while (k < text.length && keep(text[k])) k++;
  return k;
}

function folderBoundary(text: string, i: number): boolean {
  if (i === 0) return true;
  const prev = text[i - 1];
  return prev === '\n' || isSpace(prev) || FOLDER_BOUNDARY.has(prev);
}

function drivePaths(text: string): string {
  const out = new Splicer(text);
  for (let i = 0; i < text.length; i++) {
    if (!isAsciiLetter(text[i]) || text[i + 1] !== ':' || (text[i + 2] !== '\\' && text[i + 2] !== '/')) continue;
    if (i > 0 && isLetter(text[i - 1])) continue;
    const end = scanWhile(text, i + 3, (c) => !DRIVE_STOP(c));
    out.replace(i, end, MARKERS.path);
    i = end - 1;
  }
  return out.finish();
}

function networkPaths(text: string): string {
  const out = new Splicer(text);
  for (let i = 0; i < text.length; i++) {
    if (text[i] !== '\\' || text[i + 1] !== '\\') continue;
    const nameEnd = scanWhile(text, i + 2, (c) => c !== '\\' && !isSpace(c));
    if (nameEnd === i + 2 || text[nameEnd] !== '\\') continue;
    const end = scanWhile(text, nameEnd + 1, (c) => !DRIVE_STOP(c));
    out.replace(i, end, MARKERS.path);
    i = end - 1;
  }
  return out.finish();
}

function folderPaths(text: string): string {
  const out = new Splicer(text);
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if ((c !== '/' && c !== '~') || !folderBoundary(text, i)) continue;
    let j = c === '~' ? i + 1 : i;
    if (text[j] !== '/') continue;
    j++;
    let folders = 0;
    for (;;) {
      const k = scanWhile(text, j, (ch) => !FOLDER_NAME_STOP(ch));
      if (k > j && text[k] === '/') {
        folders++;
        j = k + 1;
      } else break;
    }
    if (folders === 0) continue;
    const end = scanWhile(text, j, (ch) => !LAST_NAME_STOP(ch));
    out.replace(i, end, MARKERS.path);
    i = end - 1;
  }
  return out.finish();
}

function homePaths(text: string): string {
  const out = new Splicer(text);
  for (let i = 0; i < text.length; i++) {
    if (text[i] !== '~' || text[i + 1] !== '/' || !folderBoundary(text, i)) continue;
    const end = scanWhile(text, i + 2, (c) => !HOME_STOP(c));
    out.replace(i, end, MARKERS.path);
    i = end - 1;
  }
  return out.finish();
}

const isEmailRunChar = (c: string) => isAsciiAlnum(c) || c === '.' || c === '_' || c === '%' || c === '+' || c === '-' || c === '@';

/** Runs of address characters with an at sign (or %40) after their first character and a dotted name after it. */
function emailRuns(text: string): string {
  const out = new Splicer(text);
  for (let i = 0; i < text.length; i++) {
    if (!isEmailRunChar(text[i])) continue;
    const s = i;
    const e = scanWhile(text, i, isEmailRunChar);
    i = e - 1;
    let sep = -1;
    for (let k = s + 1; k < e; k++) {
      if (text[k] === '@' || (text[k] === '%' && text[k + 1] === '4' && text[k + 2] === '0' && k + 2 < e)) {
        sep = k;
        break;
      }
    }
    if (sep < 0) continue;
    let dotted = false;
    for (let k = sep; k + 2 < e; k++) {
      if (text[k] === '.' && isAsciiLetter(text[k + 1]) && isAsciiLetter(text[k + 2])) {
        dotted = true;
        break;
      }
    }
    if (dotted) out.replace(s, e, MARKERS.email);
  }
  return out.finish();
}

const QUOTE_PAIRS: Record<string, { close: string; single: boolean }> = {
  '"': { close: '"', single: false },
  '`': { close: '`', single: false },
  '\u201C': { close: '\u201D', single: false },
  "'": { close: "'", single: true },
  '\u2018': { close: '\u2019', single: true },
};

/** Next index of `ch` at or after `from`; cached per character because `from` only grows. */
class NextIndex {
  private readonly cache = new Map<string, number>();
  constructor(private readonly text: string) {}
  of(ch: string, from: number): number {
    const cached = this.cache.get(ch);
    if (cached !== undefined && (cached >= from || cached === Infinity)) return cached;
    const found = this.text.indexOf(ch, from);
    const value = found < 0 ? Infinity : found;
    this.cache.set(ch, value);
    return value;
  }
}

const MAX_QUOTED = 300;

/** One to 300 characters on one line between a pair of quote marks; the marks stay. */
function quotedText(text: string): string {
  const out = new Splicer(text);
  const next = new NextIndex(text);
  for (let i = 0; i < text.length; i++) {
    const pair = QUOTE_PAIRS[text[i]];
    if (!pair) continue;
    if (pair.single && !isOpeningQuote(text, i)) continue;
    const close = next.of(pair.close, i + 1);
    if (close === Infinity || close > next.of('\n', i + 1)) continue;
    const len = close - i - 1;
    if (len < 1 || len > MAX_QUOTED) continue;
    if (pair.single && isAlnum(text[close + 1])) continue;
    out.replace(i + 1, close, MARKERS.quoted);
    i = close;
  }
  return out.finish();
}

const FILE_EXTENSIONS = ['wav', 'wave', 'aif', 'aiff', 'aifc', 'mp3', 'flac', 'ogg', 'oga', 'opus', 'm4a', 'aac', 'caf', 'w64', 'rf64', 'mid', 'midi', 'ppak', 'pak', 'zip']
  .sort((a, b) => b.length - a.length);

function extensionAt(text: string, dot: number): number {
  for (const ext of FILE_EXTENSIONS) {
    const end = dot + 1 + ext.length;
    if (end > text.length) continue;
    if (text.slice(dot + 1, end).toLowerCase() === ext && !isAlnum(text[end])) return ext.length;
  }
  return 0;
}

/** The name before a sound or archive extension, back to the nearest delimiter, becomes the file marker. */
function fileNames(text: string): string {
  const out = new Splicer(text);
  let segment = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (isDelimiter(c)) {
      segment = i + 1;
      continue;
    }
    if (c !== '.') continue;
    const extLen = extensionAt(text, i);
    if (extLen === 0) continue;
    if (i === segment || isSpace(text[i - 1]) || isDelimiter(text[i - 1])) continue;
    let from = segment;
    while (from < i && isSpace(text[from])) from++;
    out.replace(from, i, MARKERS.file);
    segment = i + 1 + extLen;
    i = segment - 1;
  }
  return out.finish();
}

/** The usage-report rule set. */
export function scrubText(text: string): string {
  let t = secretCut(text, true);
  t = pathsToLineEnd(t, true);
  t = addressesToLineEnd(t, true);
  t = drivePaths(t);
  t = networkPaths(t);
  t = folderPaths(t);
  t = homePaths(t);
  t = emailRuns(t);
  t = quotedText(t);
  return fileNames(t);
}

// ---- log-line passes ----

const isLocalChar = (c: string) => isAsciiAlnum(c) || c === '.' || c === '_' || c === '%' || c === '+' || c === '-';
const isDomainChar = (c: string) => isAsciiAlnum(c) || c === '.' || c === '-';

/** local@domain.tld with the length limits of the log rule; `%40` counts as the at sign. */
function emailAddresses(text: string): string {
  const out = new Splicer(text);
  let runStart = 0;
  let lastEnd = 0;
  for (let p = 0; p < text.length; p++) {
    const c = text[p];
    const sepLen = c === '@' ? 1 : c === '%' && text[p + 1] === '4' && text[p + 2] === '0' ? 3 : 0;
    if (sepLen > 0) {
      const s = Math.max(runStart, p - 64, lastEnd);
      const d0 = p + sepLen;
      if (p - s >= 1) {
        const dEnd = Math.min(scanWhile(text, d0, isDomainChar), d0 + 253 + 1 + 24);
        // The longest domain wins, as a greedy pattern would pick it.
        let end = -1;
        for (let t = Math.min(dEnd - 1, d0 + 253); t >= d0 + 1; t--) {
          if (text[t] !== '.') continue;
          let letters = 0;
          while (letters < 24 && isAsciiLetter(text[t + 1 + letters])) letters++;
          if (letters >= 2) {
            end = t + 1 + letters;
            break;
          }
        }
        if (end > 0) {
          out.replace(s, end, MARKERS.email);
          lastEnd = end;
          runStart = end;
          p = end - 1;
          continue;
        }
      }
    }
    if (!isLocalChar(c)) runStart = p + 1;
  }
  return out.finish();
}

/** Runs of 257 or more address-like characters. */
function longRuns(text: string): string {
  const out = new Splicer(text);
  for (let i = 0; i < text.length; i++) {
    if (!isLocalChar(text[i])) continue;
    const e = scanWhile(text, i, isLocalChar);
    if (e - i >= 257) out.replace(i, e, MARKERS.secret);
    i = e - 1;
  }
  return out.finish();
}

const isWordChar = (c: string | undefined) => c !== undefined && (isAsciiAlnum(c) || c === '_');
const SERIAL = /serial/gi;
const SERIAL_SUFFIXES = ['number', 'no.', 'no', ''];

function serialValueAt(text: string, v: number): number {
  if (!isAsciiAlnum(text[v] ?? '')) return -1;
  let k = v + 1;
  while (k < text.length && k - v - 1 < 64 && (isAsciiAlnum(text[k]) || text[k] === '-')) k++;
  if (k - v - 1 < 3) return -1;
  for (let d = v; d < k; d++) if (isDigit(text[d])) return k;
  return -1;
}

/** The value after a serial-number label becomes the serial marker; label and separator stay. */
function serialNumbers(text: string): string {
  const out = new Splicer(text);
  SERIAL.lastIndex = 0;
  let m: RegExpExecArray | null;
  while ((m = SERIAL.exec(text))) {
    const at = m.index;
    if (isWordChar(text[at - 1])) continue;
    let found: [number, number] | null = null;
    for (const suffix of SERIAL_SUFFIXES) {
      let j = at + 6;
      if (suffix) {
        if (text[j] === ' ' || text[j] === '_' || text[j] === '-') {
          if (text.slice(j + 1, j + 1 + suffix.length).toLowerCase() === suffix) j += 1 + suffix.length;
          else if (text.slice(j, j + suffix.length).toLowerCase() === suffix) j += suffix.length;
          else continue;
        } else if (text.slice(j, j + suffix.length).toLowerCase() === suffix) j += suffix.length;
        else continue;
      }
      if (text[j] === '"' || text[j] === "'") j++;
      const afterSpace = scanWhile(text, j, isSpace);
      if (text[afterSpace] === '=' || text[afterSpace] === ':' || text[afterSpace] === '#') {
        const v = scanWhile(text, afterSpace + 1, isSpace);
        const end = serialValueAt(text, v);
        if (end > 0) { found = [v, end]; break; }
      }
      const end = serialValueAt(text, afterSpace);
      if (end > 0) { found = [afterSpace, end]; break; }
    }
    if (found) {
      out.replace(found[0], found[1], MARKERS.serial);
      SERIAL.lastIndex = found[1];
    }
  }
  return out.finish();
}

const isBearerChar = (c: string) => isAsciiAlnum(c) || '._~+/=-'.includes(c);
const isBasicChar = (c: string) => isAsciiAlnum(c) || c === '+' || c === '/';

/** "Bearer" or "Basic" (exact case, whole word), white space, then a credential. */
function authSchemes(text: string, scheme: 'Bearer' | 'Basic'): string {
  const out = new Splicer(text);
  let from = 0;
  for (;;) {
    const at = text.indexOf(scheme, from);
    if (at < 0) break;
    from = at + scheme.length;
    if (isWordChar(text[at - 1])) continue;
    const v = scanWhile(text, from, isSpace);
    if (v === from) continue;
    let end: number;
    if (scheme === 'Bearer') {
      end = scanWhile(text, v, isBearerChar);
      if (end - v < 8) continue;
    } else {
      const body = scanWhile(text, v, isBasicChar);
      if (body - v < 8) continue;
      end = body;
      while (end - body < 2 && text[end] === '=') end++;
      let looksEncoded = end > body;
      for (let k = v; !looksEncoded && k < Math.min(body, v + 512); k++) {
        const c = text[k];
        if (isDigit(c) || c === '+' || c === '/') looksEncoded = true;
        else if (c >= 'a' && c <= 'z' && text[k + 1] >= 'A' && text[k + 1] <= 'Z' && k + 1 < body) looksEncoded = true;
      }
      if (!looksEncoded) continue;
    }
    out.replace(at, end, `${scheme} ${MARKERS.secret}`);
    from = end;
  }
  return out.finish();
}

const isTokenChar = (c: string) => isAsciiAlnum(c) || c === '_' || c === '-';

/** Dotted tokens that begin "eyJ" (signed web tokens). */
function webTokens(text: string): string {
  const out = new Splicer(text);
  let from = 0;
  for (;;) {
    const at = text.indexOf('eyJ', from);
    if (at < 0) break;
    from = at + 3;
    if (at > 0 && isTokenChar(text[at - 1])) continue;
    const a = scanWhile(text, at + 3, isTokenChar);
    if (a - (at + 3) < 4 || text[a] !== '.') { from = a; continue; }
    const b = scanWhile(text, a + 1, isTokenChar);
    if (b - (a + 1) < 4 || text[b] !== '.') { from = b; continue; }
    const end = scanWhile(text, b + 1, isTokenChar);
    out.replace(at, end, MARKERS.secret);
    from = end;
  }
  return out.finish();
}

const UUID = /\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b/gi;
const IPV4 = /\b\d{1,3}\.\d{1,3}\.\d{1,3}\.\d{1,3}\b/g;

const isIdRunChar = (c: string) => isAsciiAlnum(c) || c === '.' || c === '_' || c === '-';

/** Runs of 32 or more id characters that mix letters and digits (leading dots stay). */
function mixedRuns(text: string): string {
  const out = new Splicer(text);
  for (let i = 0; i < text.length; i++) {
    if (!isIdRunChar(text[i])) continue;
    const e = scanWhile(text, i, isIdRunChar);
    let d = i;
    while (d < e && text[d] === '.') d++;
    if (e - d >= 32) {
      let digit = false;
      let letter = false;
      for (let k = d; k < e && !(digit && letter); k++) {
        if (isDigit(text[k])) digit = true;
        else if (isAsciiLetter(text[k])) letter = true;
      }
      if (digit && letter) out.replace(d, e, MARKERS.secret);
    }
    i = e - 1;
  }
  return out.finish();
}

/** The log-line rule set: the log's own passes around the usage-report rules. */
/**
 * The program's own fixed log lines that hold a secret keyword as a plain word and no value:
 * logged as written, since cutting them would hide what happened and protect nothing.
 */
export const FIXED_LOG_LINES: ReadonlySet<string> = new Set(['[Update] File signature verification failed']);

export function scrubLogLine(text: string): string {
  if (FIXED_LOG_LINES.has(text)) return text;
  let t = secretCut(text, false);
  t = pathsToLineEnd(t, false);
  t = addressesToLineEnd(t, false);
  t = emailAddresses(t);
  t = longRuns(t);
  t = serialNumbers(t);
  t = authSchemes(t, 'Bearer');
  t = authSchemes(t, 'Basic');
  t = webTokens(t);
  t = scrubText(t);
  t = t.replace(UUID, MARKERS.id);
  t = mixedRuns(t);
  return t.replace(IPV4, MARKERS.ip);
}

const MAX_DEPTH = 8;

/** `scrubText` applied to every text inside a value; structures eight levels down are dropped. */
export function scrubValue(value: unknown, depth = 0): unknown {
  if (typeof value === 'string') return scrubText(value);
  if (value === null || typeof value !== 'object' || value instanceof Date) return value;
  if (depth >= MAX_DEPTH) return undefined;
  if (Array.isArray(value)) {
    return value.map((v) => scrubValue(v, depth + 1)).filter((v) => v !== undefined);
  }
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(value)) {
    const s = scrubValue(v, depth + 1);
    if (s !== undefined) out[k] = s;
  }
  return out;
}
