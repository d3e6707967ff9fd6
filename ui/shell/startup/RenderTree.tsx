// The providers around the application component, outermost first.
import { StrictMode, useEffect, useMemo, type ComponentProps, type ReactNode } from 'react';
import { unstable_HistoryRouter as HistoryRouter } from 'react-router';
import { ModalsProvider } from '@mantine/modals';
import { Notifications } from '@mantine/notifications';
import { ThemeContextProvider, ThemeHost, THEME_STORAGE_KEY, type ComponentSettings } from '@kestrine/themes';
import { AppToolsProvider, ContextualHelpProvider, LayerZ, toastHostProps } from '@kestrine/ui';
import { PromptBudgetProvider, promptBudget } from '@kestrine/native-review';
import { WindowContextProvider } from '../window/WindowContext';
import { RootErrorBoundary } from '../errors/ErrorBoundaries';
import { installManagedModalEscape } from './managedModals';
import { accessibilityStore } from './accessibility';

// The application's own component settings, laid over every theme's.
export const APP_COMPONENTS: Record<string, ComponentSettings> = {
  SegmentedControl: { classNames: { root: 'ks-segmented' } },
  Modal: { defaultProps: { zIndex: LayerZ.modal } },
  ModalRoot: { defaultProps: { zIndex: LayerZ.modal } },
};

function ManagedModalEscape() {
  useEffect(() => installManagedModalEscape(), []);
  return null;
}

/** The application's one toast area. */
function ToastHost() {
  const props = useMemo(() => toastHostProps(), []);
  return <Notifications {...props} />;
}

/** Theme choice, theme host with accessibility settings, modal manager and the toast area. */
export function ThemedProviders({ children }: { children?: ReactNode }) {
  return (
    <ThemeContextProvider storageKey={THEME_STORAGE_KEY}>
      <ThemeHost accessibilityStore={accessibilityStore} appComponents={APP_COMPONENTS}>
        <ModalsProvider>
          <ManagedModalEscape />
          <ToastHost />
          {children}
        </ModalsProvider>
      </ThemeHost>
    </ThemeContextProvider>
  );
}

/** `history` is the page's browser history, made by the entry so the start can move it before the first render. */
export function RenderTree({ children, history }: { children?: ReactNode; history: ComponentProps<typeof HistoryRouter>['history'] }) {
  return (
    <StrictMode>
      <WindowContextProvider>
        <ThemedProviders>
          <PromptBudgetProvider budget={promptBudget}>
            <HistoryRouter history={history}>
              <RootErrorBoundary>
                <AppToolsProvider>
                  <ContextualHelpProvider>{children}</ContextualHelpProvider>
                </AppToolsProvider>
              </RootErrorBoundary>
            </HistoryRouter>
          </PromptBudgetProvider>
        </ThemedProviders>
      </WindowContextProvider>
    </StrictMode>
  );
}
