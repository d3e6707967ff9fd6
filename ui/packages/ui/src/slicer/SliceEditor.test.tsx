// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MantineProvider } from '@mantine/core';
import { SliceEditor, type SliceEditorProps } from './SliceEditor';
import { stubMatchMedia } from '../controls/testEvents';

const R = 48000;

beforeAll(() => {
  stubMatchMedia();
  globalThis.requestAnimationFrame ??= ((cb: FrameRequestCallback) => setTimeout(() => cb(0), 0)) as never;
  globalThis.cancelAnimationFrame ??= ((id: number) => clearTimeout(id)) as never;
  globalThis.ResizeObserver ??= class { observe() {} unobserve() {} disconnect() {} } as never;
  // No drawing in jsdom; the editor draws nothing without a context.
  HTMLCanvasElement.prototype.getContext = (() => null) as never;
});
afterEach(cleanup);

function editor(patch: Partial<SliceEditorProps> = {}) {
  const onCommit = vi.fn();
  const props: SliceEditorProps = {
    source: { length: R * 4, sampleRate: R, samples: new Float32Array(R * 4) },
    onsetsAt: () => [],
    snap: (p) => p,
    maxSlices: 16,
    maxSlicesMode: 'block',
    commitTargets: [{ id: 'markers', label: 'Use These Slices' }],
    onCommit,
    onCancel: vi.fn(),
    ...patch,
  };
  render(<MantineProvider><SliceEditor {...props} /></MantineProvider>);
  return { onCommit };
}

const count = () => document.querySelector('.fnw-SliceEditor-count')!.textContent;

describe('SliceEditor', () => {
  it('blocks committing over the limit and hands back the slices in frames under it', () => {
    const onsets = Array.from({ length: 20 }, (_, i) => (i + 1) * 9000);
    const { onCommit } = editor({ onsetsAt: (s) => (s >= 0.5 ? onsets : onsets.slice(0, 3)) });
    expect(count()).toBe('21 of 16 slices (over the limit)');
    const commit = screen.getByRole('button', { name: 'Use These Slices' });
    expect(commit).toHaveProperty('disabled', true);

    fireEvent.keyDown(screen.getByRole('slider', { name: 'Sensitivity' }), { key: 'Home' });
    expect(count()).toBe('4 of 16 slices');
    fireEvent.click(commit);
    expect(onCommit).toHaveBeenCalledWith(
      [{ start: 0, end: 8952 }, { start: 8952, end: 17952 }, { start: 17952, end: 26952 }, { start: 26952, end: R * 4 }], 'markers',
    );
  });

  it('reopens on the committed slices as manual markers, and a marker can be deleted from its handle', () => {
    const { onCommit } = editor({ initialSlices: [{ start: 100, end: 24000 }, { start: 24000, end: 60000 }] });
    expect(count()).toBe('2 of 16 slices');
    const marker = screen.getByRole('slider', { name: 'Marker 1' });
    fireEvent.focus(marker);
    fireEvent.keyDown(marker, { key: 'Delete' });
    expect(count()).toBe('1 of 16 slices');
    fireEvent.click(screen.getByRole('button', { name: 'Use These Slices' }));
    expect(onCommit).toHaveBeenCalledWith([{ start: 100, end: 60000 }], 'markers');
  });

  it('shows the limit notice when a 17th slice is split off in block mode', () => {
    editor({ onsetsAt: () => Array.from({ length: 15 }, (_, i) => (i + 1) * 9000) });
    expect(count()).toBe('16 of 16 slices');
    fireEvent.click(screen.getByRole('button', { name: 'Split Slice' }));
    expect(screen.getByText('The limit is 16 slices.')).toBeTruthy();
    expect(count()).toBe('16 of 16 slices');
  });
});
