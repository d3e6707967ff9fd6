import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { configureLogForwarding } from '@kestrine/diagnostics';
import { describeFailure, logFailure, UserFacingError, failureTexts } from './failures';

let lines: Array<[string, string]> = [];
beforeEach(() => {
  lines = [];
  configureLogForwarding({ inShell: () => true, loader: async () => ({ write: async (level, message) => void lines.push([level, message]) }) });
});
afterEach(() => configureLogForwarding());

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('failure convention', () => {
  const cases: Array<[string, unknown, string]> = [
    ['an error message', new Error('kit is empty'), '[Send kit] kit is empty'],
    ['leading Error: prefixes go', new Error('Error: Error:  render_sample_count returned 0'), '[Send kit] render_sample_count returned 0'],
    ['a plain text', 'velocity out of range (0..127)', '[Send kit] velocity out of range (0..127)'],
  ];
  it.each(cases)('logs %s', async (_name, error, line) => {
    logFailure('Send kit', error);
    await settle();
    expect(lines).toEqual([['error', line]]);
  });

  it('shows a user-facing message, else the fallback, and logs both', async () => {
    const own = new UserFacingError('Pattern 3 is empty. Turn some steps on first.');
    expect(describeFailure('Send pattern 3', own, failureTexts.send('pattern 3'))).toBe(own.message);
    expect(describeFailure('Send kit', new Error('kit is empty'), failureTexts.send('the kit')))
      .toBe("I couldn't send the kit. Check your audio output is working and try again.");
    await settle();
    expect(lines.map(([, m]) => m)).toEqual(['[Send pattern 3] Pattern 3 is empty. Turn some steps on first.', '[Send kit] kit is empty']);
  });

  it('texts that take an argument', () => {
    expect(failureTexts.mtdrum(5)).toBe(
      "I couldn't read a Microtonic drum patch from that. Sound 5 hasn't changed. Check it's a .mtdrum file or the patch text and try again.");
    expect(failureTexts.deleteItem('Kit A')).toBe("I couldn't move “Kit A” to the Recycle Bin, so it's still in your Library. Try again.");
  });
});
