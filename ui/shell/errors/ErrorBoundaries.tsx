import type { ErrorInfo, ReactNode } from 'react';
import { usageReports } from '@kestrine/analytics';
import { ErrorBoundary } from 'react-error-boundary';
import { log } from '@kestrine/native';
import { appLog, capLogText, scrubLogLine } from '@kestrine/diagnostics';
import { errorMessage, errorName, viewOf } from './crashDetails';
import { CrashScreen, restartAtRoot } from './CrashScreen';

function reportCaught(prefix: string, error: unknown, info?: ErrorInfo): void {
  const view = viewOf(window.location.pathname);
  appLog('error', `${prefix}: ${errorName(error)}: ${errorMessage(error)} (view=${view})`);
  // The shell's own log gets the message too; scrubbed like every other line that leaves the page.
  log.write('error', scrubLogLine(capLogText(errorMessage(error)))).catch(() => {});
  usageReports.captureError(error, {
    component_stack: (info?.componentStack ?? '').slice(0, 2000),
    current_view: window.location.hash.replace(/^#\//, '') || 'unknown',
  });
}

/** Around everything inside the router: a crash here replaces the whole window. */
export function RootErrorBoundary({ children }: { children: ReactNode }) {
  return (
    <ErrorBoundary
      onError={(error, info) => reportCaught('Root ErrorBoundary caught', error, info)}
      fallbackRender={({ error }) => <CrashScreen error={error} recover={() => void restartAtRoot()} />}
    >
      {children}
    </ErrorBoundary>
  );
}

/** Around the pages: a crash shows inside the frame, header and navigation stay usable. */
export function RouteErrorBoundary({ children, resetKey }: { children: ReactNode; resetKey?: string }) {
  return (
    <ErrorBoundary
      resetKeys={resetKey === undefined ? undefined : [resetKey]}
      onError={(error, info) => reportCaught('ErrorBoundary caught', error, info)}
      fallbackRender={({ error, resetErrorBoundary }) => <CrashScreen error={error} recover={resetErrorBoundary} />}
    >
      {children}
    </ErrorBoundary>
  );
}
