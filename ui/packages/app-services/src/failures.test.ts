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

describe('a download folder that could not be made', () => {
  const shell = (folder: string) => `failed to create the download folder ${folder} with error: Not a directory (os error 20)`;
  const cases: Array<[string, unknown, string | null]> = [
    ['the shell\'s text as a string', shell('/home/me/notes.txt/Downloads'), '/home/me/notes.txt/Downloads'],
    ['the shell\'s text inside an Error', new Error(shell('/home/me/a b/Downloads')), '/home/me/a b/Downloads'],
    ['a folder whose name holds the words', shell('/home/me/x with error: y/Downloads'), '/home/me/x with error: y/Downloads'],
    ['any other failure', new Error('disk full'), null],
  ];
  it.each(cases)('%s', (_what, error, folder) => {
    const text = describeFailure('Export transfer WAV', error, failureTexts.saveWav);
    expect(text).toBe(folder === null ? failureTexts.saveWav
      : `I couldn't save the WAV. Try again, or choose a different folder. I couldn't make the download folder “${folder}”.`);
  });

  it('a user-facing message still wins', () => {
    expect(describeFailure('Save', new UserFacingError('Mine.'), failureTexts.saveWav)).toBe('Mine.');
  });
});
