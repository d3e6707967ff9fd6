// What a refused or failing microphone tells the user, with Linux places to look.
import { invoke, isDesktopShell } from '@kestrine/native';
import { appLog } from '@kestrine/diagnostics';
import { REFUSAL_NAMES } from './inputs';

export interface MicError {
  title: string;
  body: string;
  errorName: string;
  cta?: { label: string; action: () => void };
}

export const MIC_NOT_ALLOWED_TITLE = 'Microphone Not Allowed';

const ROWS: Array<{ names: string[]; title: string; body: string }> = [
  {
    names: ['NotFoundError', 'DevicesNotFoundError'],
    title: 'No Audio Input Found',
    body: 'No microphone or audio interface is connected. Plug in a microphone or audio interface, then try again. If the device is connected but not detected, check Settings then Sound then Input.',
  },
  {
    names: ['NotReadableError', 'TrackStartError'],
    title: 'Microphone In Use',
    body: 'The microphone is in use by another application. Close any other apps that may be recording (Zoom, Teams, Discord, your DAW, etc.) then try again. If the issue persists, end the offending process from System Monitor and relaunch Kestrine.',
  },
  {
    names: ['OverconstrainedError', 'ConstraintNotSatisfiedError'],
    title: 'Audio Input Not Compatible',
    body: 'The selected audio input does not support the requested format. Pick a different input device from the list and try again. If you recently changed your audio interface settings, reset them to defaults.',
  },
  {
    names: ['SecurityError'],
    title: 'Microphone Request Blocked',
    body: 'The microphone request was blocked by a security policy. Quit Kestrine and relaunch it. If the problem persists, reinstall the app so the OS re-evaluates its permission state.',
  },
  {
    names: ['AbortError'],
    title: 'Microphone Request Cancelled',
    body: 'The microphone request was cancelled before it could complete. Try again.',
  },
];

export const MIC_REFUSED_TITLE = 'Microphone Access Blocked';
export const MIC_REFUSED_BODY =
  'Open Settings then Privacy then Microphone. Turn on "Microphone Access", then check Settings then Sound shows your microphone under "Input Device". ' +
  'Kestrine may not appear as an individual app because the desktop manages microphone access for all apps as a group. ' +
  'If those settings are unavailable, your administrator may manage audio access on this computer.';

/** The ten names shown as the microphone alert; other failures get the page's own text. */
export const MEDIA_ERROR_NAMES: ReadonlySet<string> = new Set([...REFUSAL_NAMES, ...ROWS.flatMap((r) => r.names)]);

export function isMediaError(error: unknown): boolean {
  return MEDIA_ERROR_NAMES.has((error as { name?: string } | null)?.name ?? '');
}

export function describeMicError(error: unknown, _options: { retryWith?: () => void } = {}): MicError {
  const name = (error as { name?: string } | null)?.name || 'UnknownError';
  if (REFUSAL_NAMES.has(name)) {
    return {
      title: MIC_REFUSED_TITLE,
      body: MIC_REFUSED_BODY,
      errorName: name,
      cta: { label: 'Open Microphone Settings', action: () => void openMicrophoneSettings() },
    };
  }
  const row = ROWS.find((r) => r.names.includes(name));
  if (row) return { title: row.title, body: row.body, errorName: name };
  const message = (error as { message?: unknown } | null)?.message;
  const details = typeof message === 'string' && message.trim() ? ` Details: ${message.trim()}` : '';
  return {
    title: 'Audio Input Error',
    body: `Could not access the microphone. Check Settings then Privacy then Microphone, then relaunch the app.${details}`,
    errorName: name,
  };
}

export function inputDisconnected(): MicError {
  return {
    title: 'Audio Input Disconnected',
    body: 'The input you chose is no longer connected, so Input Device now shows the next one. Plug it back in and choose it again, or press Record to use the one shown.',
    errorName: 'InputDisconnected',
  };
}

/** The alert's title: the refusal's own, else the caller's title when given, else the error's. */
export function micAlertTitle(error: MicError, otherTitle?: string): string {
  if (REFUSAL_NAMES.has(error.errorName)) return MIC_NOT_ALLOWED_TITLE;
  return otherTitle ?? error.title;
}

export async function openMicrophoneSettings(): Promise<void> {
  if (!isDesktopShell()) {
    appLog('warn', "[MediaPermissions] Microphone settings can't be opened from the browser");
    return;
  }
  try {
    await invoke('open_microphone_settings');
    appLog('info', '[MediaPermissions] Opened microphone privacy settings');
  } catch (error) {
    appLog('error', `[MediaPermissions] Failed to open microphone settings: ${error instanceof Error ? error.message : String(error)}`);
  }
}
