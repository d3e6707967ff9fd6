// Settings: the section list and the open section, kept in the URL (`page`, `item`, older `tab`)
// and in the window's history (`settingsPushed` on entries a section was pushed with).
import { useCallback, useEffect, useMemo } from 'react';
import { useLocation, useNavigate, useSearchParams } from 'react-router';
import { isDesktopShell, os } from '@kestrine/native';
import { SettingsStack, useBackHeader, type StackAction } from '@kestrine/ui';
import { useFeatureFlags, APP_VERSION, StudioServicesContext, type StudioServices } from '@kestrine/app-services';
import { settingsSections } from './settingsSections';
import { openSectionFromUrl, queryFor } from './settingsUrl';

const DESKTOP_PLATFORMS = new Set(['linux', 'windows', 'macos', 'darwin']);

export const BACK_TO_SETTINGS = 'Back to Settings';

interface SettingsState {
  settingsPushed?: boolean;
}

/** `studioServices` comes from the PO-32 screens, loaded with this page. */
export default function SettingsPage({ studioServices: makeStudioServices }: { studioServices: () => StudioServices }) {
  const navigate = useNavigate();
  const location = useLocation();
  const [params] = useSearchParams();
  const { beta } = useFeatureFlags();
  const desktop = isDesktopShell() && DESKTOP_PLATFORMS.has((os.platform() ?? '').toLowerCase());
  const sections = useMemo(() => settingsSections({ beta, desktop }), [beta, desktop]);
  const open = openSectionFromUrl(params, sections);
  const pushed = (location.state as SettingsState | null)?.settingsPushed === true;

  // Put a URL right in place: resolved id, no `tab`, the entry's state kept.
  const rewrite = open.rewrite?.toString() ?? null;
  useEffect(() => {
    if (rewrite === null) return;
    navigate({ pathname: location.pathname, search: rewrite ? `?${rewrite}` : '', hash: location.hash }, { replace: true, state: location.state });
  }, [rewrite]); // eslint-disable-line react-hooks/exhaustive-deps

  const go = useCallback((id: string | null, action: StackAction) => {
    if (action === 'pop' && pushed) {
      navigate(-1);
      return;
    }
    const query = queryFor(new URLSearchParams(window.location.search), id).toString();
    const to = { pathname: location.pathname, search: query ? `?${query}` : '', hash: location.hash };
    if (action === 'push') navigate(to, { state: { ...(location.state as object ?? {}), settingsPushed: true } });
    else navigate(to, { replace: true, state: location.state });
  }, [navigate, pushed, location.pathname, location.hash, location.state]);

  const onPathChange = useCallback((path: string[], action: StackAction) => go(path[path.length - 1] ?? null, action), [go]);
  const section = open.id ? sections.find((s) => s.id === open.id) : undefined;
  useBackHeader(section ? { title: section.title, backLabel: BACK_TO_SETTINGS, onBack: () => go(null, 'pop') } : null);

  const item = params.get('item');
  const onItemHandled = useCallback(() => {
    const next = new URLSearchParams(window.location.search);
    next.delete('item');
    const query = next.toString();
    navigate({ pathname: window.location.pathname, search: query ? `?${query}` : '', hash: window.location.hash }, { replace: true, state: window.history.state?.usr });
  }, [navigate]);

  const studioServices = useMemo(makeStudioServices, [makeStudioServices]);

  return (
    <StudioServicesContext.Provider value={studioServices}>
      <div style={{ padding: 'var(--mantine-spacing-md)' }} data-settings-page>
        <SettingsStack
          sections={sections} path={open.id ? [open.id] : []} onPathChange={onPathChange}
          item={item} onItemHandled={onItemHandled} footer={`Version ${APP_VERSION}`}
        />
      </div>
    </StudioServicesContext.Provider>
  );
}
