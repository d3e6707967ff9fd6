// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { Profiler, useState } from 'react';
import { cleanup, fireEvent, render } from '@testing-library/react';
import { MantineProvider } from '@mantine/core';
import { IconSegmented } from './IconSegmented';
import { stubMatchMedia } from './testEvents';

beforeAll(() => stubMatchMedia());
afterEach(cleanup);

const options = [
  { value: '0', label: 'Sine wave', short: 'SIN' },
  { value: '1', label: 'Triangle wave', short: 'TRI' },
  { value: '2', label: 'Sawtooth wave', short: 'SAW' },
];

function setup(disabled = false) {
  const changes: string[] = [];
  let commits = 0;
  function Host() {
    const [value, setValue] = useState('1');
    return (
      <IconSegmented label="Wave" value={value} disabled={disabled} options={options}
        onChange={(v) => { changes.push(v); setValue(v); }} />
    );
  }
  const view = render(
    <MantineProvider>
      <Profiler id="seg" onRender={() => { commits += 1; }}><Host /></Profiler>
    </MantineProvider>,
  );
  return { view, changes, commits: () => commits };
}

describe('IconSegmented', () => {
  it('is a named radio group whose chosen option carries the fill, and mounts in one render', () => {
    const { view, commits } = setup();
    const group = view.getByRole('radiogroup', { name: 'Wave' });
    const radios = view.getAllByRole('radio');
    expect(radios.map((r) => (r as HTMLInputElement).checked)).toEqual([false, true, false]);
    expect(view.getByRole('radio', { name: 'Triangle wave' })).toBeTruthy();
    const active = group.querySelectorAll('.mantine-SegmentedControl-label[data-active]');
    expect(Array.from(active, (l) => l.textContent)).toEqual(['TRITriangle wave']);
    // A second render on mounting is what forced a layout per control on the first screen.
    expect(commits()).toBe(1);
  });

  it('reports the option chosen and moves the fill with it', () => {
    const { view, changes } = setup();
    fireEvent.click(view.getByRole('radio', { name: 'Sawtooth wave' }));
    expect(changes).toEqual(['2']);
    const active = view.getByRole('radiogroup').querySelector('.mantine-SegmentedControl-label[data-active]');
    expect(active?.textContent).toBe('SAWSawtooth wave');
  });

  it('offers no option and shows no fill while disabled', () => {
    const { view } = setup(true);
    for (const radio of view.getAllByRole('radio')) expect((radio as HTMLInputElement).disabled).toBe(true);
    expect(view.getByRole('radiogroup').querySelector('label[data-active]')).toBeNull();
  });
});
