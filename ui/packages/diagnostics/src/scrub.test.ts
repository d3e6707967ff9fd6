import { describe, expect, it } from 'vitest';
import { scrubLogLine, scrubText, scrubValue } from './scrub';
import { capLogText, CUT_NOTE, formatLogArguments, LINE_CAP, OBJECT_TOO_BIG, OBJECT_UNLOGGABLE } from './cap';

describe('scrubLogLine', () => {
  it.each([
    ['Upload failed: token expired', 'Upload failed: <secret>'],
    ['Opening C:\\Users\\me\\Music\\kick.wav for reading', 'Opening <path>'],
    ["It's fine", "It's fine"],
    ['Basic authentication failed', 'Basic authentication failed'],
    ['Serial no: AB12CD', 'Serial no: <serial>'],
    ['serial port', 'serial port'],
    ['Request from 192.168.1.20 failed', 'Request from <ip> failed'],
    ['then we set the api_key to abc123', '<secret>'],
    ['Authorization: Basic dXNlcjpwYXNz', '<secret>'],
    ['Write to /home/me/kits/a.wav\nnext line', 'Write to <path>\nnext line'],
    ['mail me at kim.lee@example.com today', 'mail me at <email> today'],
    ['mail me at kim.lee%40example.com today', 'mail me at <email> today'],
    ['said "hello world" twice', 'said "<quoted>" twice'],
    ['record 123e4567-e89b-12d3-a456-426614174000 gone', 'record <id> gone'],
    ['header Bearer abcdefgh1234 sent', 'header Bearer <secret> sent'],
    ['header Basic dXNlcjpwYXNz sent', 'header Basic <secret> sent'],
    ['got eyJhbGciOi.eyJzdWIiOi.c2lnbmF0dXJl here', 'got <secret> here'],
    ['hash ...a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6e7f8 end', 'hash ...<secret> end'],
    ['long run ' + 'a'.repeat(300) + ' end', 'long run <secret> end'],
    ['Saved: kick 01.wav', 'Saved: <file>.wav'],
    ['Loaded kick 01.wav', '<file>.wav'],
    ['opened FILE://x/y and more', 'opened <path>'],
    ['serial_number: SN-1234-A', 'serial_number: <serial>'],
    ['serialNumber="SN-1234-A"', 'serialNumber="<quoted>"'],
    ['Serial#"AB-12-CD"', 'Serial#"<quoted>"'],
    ['32 letters only ' + 'abcdefghij'.repeat(4), '32 letters only ' + 'abcdefghij'.repeat(4)],
    ['a "token" here', 'a "<secret>'],
    ['https://example.org/page stays', 'https://example.org/page stays'],
    // The program's own fixed line stays readable; the same keyword with a value after it is still cut.
    ['[Update] File signature verification failed', '[Update] File signature verification failed'],
    ['[Update] File signature verification failed: abc', '[Update] <secret>'],
    ['[Update] Signature verification error: key mismatch', '[Update] <secret>'],
  ])('%j', (line, expected) => {
    expect(scrubLogLine(line)).toBe(expected);
  });
});

describe('scrubText', () => {
  it.each([
    ['a "token" here', 'a <secret>'],
    ['copy from \'C:\\Users\\me\\x\' done', 'copy from <path>'],
    ['see x/usr/lib (at /opt/app/main.js:10)', 'see x/usr/lib (at <path>'],
    ['see / a/b (x)', 'see <path>(x)'],
    ['go ~/ notes, more', 'go <path>, more'],
    ['at x\\\\srv\\share\\f, y', 'at x<path>, y'],
    ['it said 1C:\\temp\\x|y', 'it said 1<path>|y'],
    ['two files a.wav b.WAV', '<file>.wav <file>.WAV'],
    ['an .mp3 file and x.wavy', 'an .mp3 file and x.wavy'],
    ['‘quoted’ and “curly”', '‘<quoted>’ and “<quoted>”'],
    ['empty "" pair', 'empty "" pair'],
    ['x@y.co', '<email>'],
    ['@lead.com', '@lead.com'],
  ])('%j', (text, expected) => {
    expect(scrubText(text)).toBe(expected);
  });

  it('drops structures eight levels down and scrubs texts at any depth', () => {
    let deep: unknown = { leaf: 'x' };
    for (let i = 0; i < 9; i++) deep = { next: deep };
    const out = scrubValue({ when: new Date(0), n: 3, ok: true, none: null, list: ['mail a@b.com'], deep }) as Record<string, unknown>;
    expect(out.when).toEqual(new Date(0));
    expect(out.list).toEqual(['mail <email>']);
    let level = out.deep as Record<string, unknown>;
    let depth = 1;
    while (level.next !== undefined) {
      level = level.next as Record<string, unknown>;
      depth++;
    }
    expect(depth).toBe(7);
  });
});

describe('adversarial lines of the full cap', () => {
  const n = LINE_CAP;
  const cases: Array<[string, string]> = [
    ['one long id run', 'a1'.repeat(n / 2)],
    ['at signs everywhere', 'a@'.repeat(n / 2)],
    ['percent-encoded at signs', 'a%40b.'.repeat(n / 6)],
    ['unclosed quotes', '"a '.repeat(n / 3)],
    ['apostrophes', "x' ".repeat(n / 3)],
    ['slashes after spaces', ' /a'.repeat(n / 3)],
    ['folders without end', ' /' + 'a/'.repeat(n / 2 - 1)],
    ['backslash pairs', '\\\\a'.repeat(n / 3)],
    ['dots before extensions', 'a.wa'.repeat(n / 4)],
    ['serial labels', 'serial '.repeat(Math.floor(n / 7))],
    ['Bearer words', 'Bearer  '.repeat(n / 8)],
    ['eyJ prefixes', 'eyJ.'.repeat(n / 4)],
    ['almost UUIDs', '123e4567-e89b-12d3-a456-42661417400 '.repeat(Math.floor(n / 36))],
    ['digits and dots', '1.'.repeat(n / 2)],
    ['domains without a top level', 'x@' + 'a-'.repeat(n / 2 - 1)],
  ];
  it.each(cases)('%s', (_name, line) => {
    expect(line.length).toBeLessThanOrEqual(n);
    const out = scrubLogLine(line);
    expect(typeof out).toBe('string');
    expect(scrubLogLine(out)).toBe(scrubLogLine(out)); // deterministic on its own output
  });

  it('replaces a cap-long mixed run with one marker', () => {
    expect(scrubLogLine('k ' + 'ab12'.repeat(15000))).toBe('k <secret>');
  });
});

describe('capLogText', () => {
  it('leaves a line at the cap unchanged', () => {
    const line = 'x'.repeat(LINE_CAP);
    expect(capLogText(line)).toBe(line);
  });

  it('cuts a 70,000-character line at white space and adds the note', () => {
    const line = 'word '.repeat(14000);
    const out = capLogText(line);
    expect(out.endsWith(CUT_NOTE)).toBe(true);
    expect(out.length).toBeLessThanOrEqual(LINE_CAP + CUT_NOTE.length);
    expect(out).toBe('word '.repeat(12800) + CUT_NOTE);
  });

  it('moves the cut before a quotation opened on the cut line', () => {
    const head = 'a '.repeat(100) + '\n';
    const line = head + 'say "' + 'b '.repeat(40000);
    expect(capLogText(line)).toBe(head + 'say ' + CUT_NOTE);
  });

  it('cuts to the note alone when there is no white space', () => {
    expect(capLogText('z'.repeat(LINE_CAP + 1))).toBe(CUT_NOTE);
  });
});

describe('formatLogArguments', () => {
  it('leaves out sensitive keys before scrubbing', () => {
    expect(scrubLogLine(formatLogArguments([{ userId: 7, size: 3 }]))).toBe('{"<quoted>":3}');
  });

  it.each([
    ['plain values joined by spaces', ['a', 1, true, null, undefined], 'a 1 true null undefined'],
    ['nested sensitive keys at any depth', [{ a: { password: 'x', email: 'y', keep: 1 } }], '{"a":{"keep":1}}'],
    ['a value without JSON form', [{ toJSON: () => undefined }], ''],
  ])('%s', (_n, args, expected) => {
    expect(formatLogArguments(args)).toBe(expected);
  });

  it('writes errors with name, message and stack', () => {
    const err = new TypeError('bad');
    err.stack = 'TypeError: bad\n    at x';
    expect(formatLogArguments(['failed', err])).toBe('failed TypeError: bad\nTypeError: bad\n    at x');
  });

  it('writes fixed texts for cycles and for objects over the budget', () => {
    const cycle: Record<string, unknown> = {};
    cycle.self = cycle;
    expect(formatLogArguments([cycle])).toBe(OBJECT_UNLOGGABLE);
    expect(formatLogArguments([{ blob: 'x'.repeat(LINE_CAP) }])).toBe(OBJECT_TOO_BIG);
    expect(formatLogArguments(['y'.repeat(LINE_CAP - 10), { k: 'x'.repeat(20) }])).toBe('y'.repeat(LINE_CAP - 10) + ' ' + OBJECT_TOO_BIG);
  });

  it('stops adding arguments once the text is over the cap', () => {
    const out = formatLogArguments(['a'.repeat(LINE_CAP + 1), 'more']);
    expect(out).toBe('a'.repeat(LINE_CAP + 1));
  });
});
