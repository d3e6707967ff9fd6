// @vitest-environment jsdom
// The update dialog's actions by situation, and their help in the help sidebar while hovered.
import { afterEach, beforeAll, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { MantineProvider } from '@mantine/core';
import { ContextualHelpProvider, useHelpContent } from '@kestrine/ui';
import { stubMatchMedia } from '../../packages/ui/src/controls/testEvents';
import { UpdateDialog } from './UpdateDialog';
import type { UpdateCheck, UpdateInfo } from './updateCheck';

beforeAll(() => stubMatchMedia());
afterEach(() => cleanup());

function HelpShown() {
  const entry = useHelpContent();
  return <output data-testid="help">{entry ? `${entry.title}: ${entry.description}` : ''}</output>;
}

function mount(info: UpdateInfo, { download = true, saves = true } = {}) {
  const check = {
    pickDownload: async () => (download ? { url: 'https://download.example/k.deb', size: 1536, sha256: '0'.repeat(64) } : null),
    downloadUpdate: vi.fn(async () => (saves ? { success: true, filePath: '/d/Kestrine-2.0.0.deb', verified: true } : { success: false, error: 'Download failed with status 404', verified: false })),
    dismissUpdate: vi.fn(),
    openInstaller: vi.fn(async () => undefined),
  } as unknown as UpdateCheck;
  render(
    <MantineProvider>
      <ContextualHelpProvider>
        <UpdateDialog opened info={info} onClose={() => {}} check={check} />
        <HelpShown />
      </ContextualHelpProvider>
    </MantineProvider>,
  );
  return check;
}

const INFO: UpdateInfo = { updateAvailable: true, latestVersion: '2.0.0', currentVersion: '1.0.0', severity: 'recommended', releaseNotes: 'https://x.example/n' };
const help = () => screen.getByTestId('help').textContent;

describe('UpdateDialog', () => {
  it('shows each action\'s help while the pointer rests on it, and none after it leaves', async () => {
    mount(INFO);
    await screen.findByText('Download size: 1.5 KB');
    fireEvent.mouseOver(screen.getByRole('button', { name: 'Download Update' }));
    expect(help()).toBe('Download Update: Downloads the installer to your computer. You can run it when ready to update.');
    fireEvent.mouseOver(screen.getByRole('button', { name: 'Later' }));
    expect(help()).toBe('');
    fireEvent.click(screen.getByRole('button', { name: 'Download Update' }));
    const open = await screen.findByRole('button', { name: 'Open Installer' });
    fireEvent.mouseOver(open);
    expect(help()).toBe('Open Installer: Opens the downloaded installer so you can update Kestrine to the latest version.');
    fireEvent.mouseOver(screen.getByRole('button', { name: 'Close' }));
    expect(help()).toBe('');
  });

  it.each([
    ['recommended, not downloaded', INFO, true, ['Download Update', 'Later'], 'Open Installer'],
    ['critical: Release Notes in place of Later', { ...INFO, severity: 'critical' }, true, ['Download Update', 'Release Notes'], 'Later'],
    ['no download for this machine', { ...INFO, releaseNotes: undefined }, false, ['Download Update', 'Later'], 'Release Notes'],
  ])('%s', async (_name, info, download, labels, absent) => {
    mount(info as UpdateInfo, { download });
    await screen.findByText('Currently installed: 1.0.0');
    await new Promise((r) => setTimeout(r, 0));
    for (const label of labels) expect(screen.getByRole('button', { name: label })).toBeTruthy();
    expect(screen.queryByRole('button', { name: absent })).toBeNull();
    const button = screen.getByRole('button', { name: 'Download Update' });
    expect(button.hasAttribute('disabled') || button.getAttribute('data-disabled') === 'true').toBe(!download);
  });

  it('a failed download offers Retry Download with the fallback sentence', async () => {
    mount(INFO, { saves: false });
    // The button takes a click once the download for this machine is known.
    await screen.findByText('Download size: 1.5 KB');
    fireEvent.click(screen.getByRole('button', { name: 'Download Update' }));
    await screen.findByText('Download Failed');
    expect(screen.getByText("I couldn't download the update. Check you're online and try again.")).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Retry Download' })).toBeTruthy();
  });
});
