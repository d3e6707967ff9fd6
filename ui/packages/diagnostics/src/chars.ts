// Character classes shared by the scrubbing passes. Everything is a plain test on one
// character, so every pass can walk a line once, left to right.

const UNICODE_ALNUM = /[\p{L}\p{N}]/u;
const UNICODE_LETTER = /\p{L}/u;
const UNICODE_SPACE = /\s/u;

export function isAsciiLetter(c: string): boolean {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

export function isDigit(c: string): boolean {
  return c >= '0' && c <= '9';
}

export function isAsciiAlnum(c: string): boolean {
  return isAsciiLetter(c) || isDigit(c);
}

/** A letter or digit in any script. */
export function isAlnum(c: string | undefined): boolean {
  if (c === undefined || c === '') return false;
  if (c < '\u0080') return isAsciiAlnum(c);
  return UNICODE_ALNUM.test(c);
}

export function isLetter(c: string | undefined): boolean {
  if (c === undefined || c === '') return false;
  if (c < '\u0080') return isAsciiLetter(c);
  return UNICODE_LETTER.test(c);
}

export function isSpace(c: string | undefined): boolean {
  if (c === undefined || c === '') return false;
  if (c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\f' || c === '\v') return true;
  return c >= '\u0080' && UNICODE_SPACE.test(c);
}

const DELIMITERS = new Set(['\n', ':', ';', ',', '(', ')', '[', ']', '{', '}', '=', '|', '"', "'", '`', '<', '>', '\u2018', '\u2019', '\u201C', '\u201D']);

export function isDelimiter(c: string | undefined): boolean {
  return c !== undefined && DELIMITERS.has(c);
}

/**
 * An opening quote at `i`: a double quote, backtick or left double curly quote anywhere;
 * a single quote or left single curly quote only at a line start or after something
 * that is not a letter or digit (so apostrophes inside words open nothing).
 */
export function isOpeningQuote(text: string, i: number): boolean {
  const c = text[i];
  if (c === '"' || c === '`' || c === '\u201C') return true;
  if (c === "'" || c === '\u2018') return i === 0 || !isAlnum(text[i - 1]);
  return false;
}

/** Index of the first character of the line holding `i`. */
export function lineStart(text: string, i: number): number {
  return i <= 0 ? 0 : text.lastIndexOf('\n', i - 1) + 1;
}

/** Index of the line break ending the line holding `i`, or the text's length. */
export function lineEnd(text: string, i: number): number {
  const e = text.indexOf('\n', i);
  return e < 0 ? text.length : e;
}

/** First opening quote in [from, to), or -1. */
export function firstOpeningQuote(text: string, from: number, to: number): number {
  for (let i = from; i < to; i++) if (isOpeningQuote(text, i)) return i;
  return -1;
}

/** Collects replacements made left to right and builds the new text as it goes. */
export class Splicer {
  private out = '';
  private pos = 0;
  private replaced = false;
  constructor(private readonly text: string) {}
  /** Replaces [from, to) with `marker`; ranges must come in order and not overlap. */
  replace(from: number, to: number, marker: string): void {
    this.out += this.text.slice(this.pos, from) + marker;
    this.pos = to;
    this.replaced = true;
  }
  get changed(): boolean {
    return this.replaced;
  }
  finish(): string {
    return this.replaced ? this.out + this.text.slice(this.pos) : this.text;
  }
}
