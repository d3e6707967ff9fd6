// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router';
import { MantineProvider } from '@mantine/core';
import { routeTable } from './routeTable';

vi.mock('../../fixtures/kitGallery/KitGallery', () => ({ default: () => <div data-testid="kit-gallery" /> }));
// The real pages start audio and storage that jsdom lacks; this test is only about routing.
vi.mock('../../po32/StudioPage', () => ({ default: () => <div data-testid="studio" /> }));
vi.mock('../../po32/TransferPage', () => ({ default: () => <div /> }));
vi.mock('../../po32/LibraryPage', () => ({ default: () => <div /> }));

function Where() {
  return <output data-testid="where">{useLocation().pathname}</output>;
}

// A test build's entry adds the gallery's route before the app starts; a release build's does not.
async function renderAt(path: string, build: 'test' | 'release') {
  vi.resetModules();
  vi.stubGlobal('matchMedia', (q: string) => ({ matches: false, media: q, addEventListener() {}, removeEventListener() {}, addListener() {}, removeListener() {} }));
  if (build === 'test') await import('../../fixtures/kitGallery/route');
  const { AppRoutes } = await import('./AppRoutes');
  render(
    <MantineProvider>
      <MemoryRouter initialEntries={[path]}>
        <AppRoutes routes={routeTable} active="po32" />
        <Where />
      </MemoryRouter>
    </MantineProvider>,
  );
}

describe('"/kit-gallery"', () => {
  afterEach(() => {
    cleanup();
    vi.unstubAllGlobals();
  });

  it('is a page in test builds', async () => {
    await renderAt('/kit-gallery', 'test');
    await screen.findByTestId('kit-gallery');
    expect(screen.getByTestId('where').textContent).toBe('/kit-gallery');
  });

  it('is an unknown path in release builds: replaced by "/", then the home', async () => {
    await renderAt('/kit-gallery', 'release');
    await waitFor(() => expect(screen.getByTestId('where').textContent).toBe('/studio'));
    expect(screen.queryByTestId('kit-gallery')).toBeNull();
  });
});
