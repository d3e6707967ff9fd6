// Listing and choosing audio inputs, and remembering a refused microphone.
import { browserCaptureEnv, type CaptureEnv } from './captureEnv';

export interface InputEntry {
  deviceId: string;
  label: string;
}

export const MIC_DENIED_KEY = 'po_mic_denied';
export const DEFAULT_INPUT_LABEL = 'Default Input';
const UNNAMED_INPUT = 'Audio input';

export const REFUSAL_NAMES = new Set(['NotAllowedError', 'PermissionDeniedError']);

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export const micDenial = {
  isSet(): boolean {
    try {
      return storage()?.getItem(MIC_DENIED_KEY) === '1';
    } catch {
      return false;
    }
  },
  set(): void {
    try {
      storage()?.setItem(MIC_DENIED_KEY, '1');
    } catch {
      // Asking again next launch is the only cost.
    }
  },
  clear(): void {
    try {
      storage()?.removeItem(MIC_DENIED_KEY);
    } catch {
      // As above.
    }
  },
};

export function isRefusal(error: unknown): boolean {
  return REFUSAL_NAMES.has((error as { name?: string } | null)?.name ?? '');
}

function labelled(devices: readonly MediaDeviceInfo[]): InputEntry[] {
  return devices
    .filter((d) => d.kind === 'audioinput' && d.deviceId)
    .map((d) => ({ deviceId: d.deviceId, label: d.label || UNNAMED_INPUT }));
}

/** [] with no input at all; null while the platform hides every label; else the inputs. */
export async function listInputsQuietly(env: CaptureEnv = browserCaptureEnv): Promise<InputEntry[] | null> {
  const inputs = (await env.enumerateDevices()).filter((d) => d.kind === 'audioinput');
  if (inputs.length === 0) return [];
  if (!inputs.some((d) => d.label)) return null;
  return labelled(inputs);
}

/** Asks for the microphone once when no label is known yet, then lists the labelled inputs. */
export async function listInputsWithPermission(env: CaptureEnv = browserCaptureEnv): Promise<InputEntry[]> {
  let inputs = (await env.enumerateDevices()).filter((d) => d.kind === 'audioinput');
  if (!inputs.some((d) => d.label)) {
    const stream = await env.getUserMedia({ audio: true });
    for (const track of stream.getTracks()) track.stop();
    inputs = (await env.enumerateDevices()).filter((d) => d.kind === 'audioinput');
  }
  return labelled(inputs.filter((d) => d.label));
}

export async function inputIsConnected(deviceId: string, env: CaptureEnv = browserCaptureEnv): Promise<boolean> {
  return (await env.enumerateDevices()).some((d) => d.kind === 'audioinput' && d.deviceId === deviceId);
}

/** The chosen id while it is listed, else the first input's, else none. */
export function pickInput(chosen: string | null | undefined, list: readonly InputEntry[]): string | null {
  if (chosen && list.some((i) => i.deviceId === chosen)) return chosen;
  return list[0]?.deviceId ?? null;
}

/**
 * The chosen input in a fresh list: the same id while listed, else the input with the same
 * name (a platform may give an input a new id once a stream ends), else still the chosen id,
 * which may be listed again.
 */
export function keepChoice(chosen: string, label: string | null, list: readonly InputEntry[]): string {
  if (!chosen || list.some((i) => i.deviceId === chosen)) return chosen;
  return (label ? list.find((i) => i.label === label)?.deviceId : undefined) ?? chosen;
}

/** The chooser's options: "Default Input" (no device id) unless the platform lists "default" itself. */
export function inputOptions(list: readonly InputEntry[]): Array<{ value: string; label: string }> {
  const options = list.map((i) => ({ value: i.deviceId, label: i.label }));
  return list.some((i) => i.deviceId === 'default') ? options : [{ value: '', label: DEFAULT_INPUT_LABEL }, ...options];
}

/**
 * Listing requests in flight: only the newest may change the denial memory, and none
 * after the chooser went away.
 */
export class InputLister {
  private latest = 0;
  private closed = false;
  private asking: Promise<InputEntry[] | null> | null = null;

  constructor(private readonly env: CaptureEnv = browserCaptureEnv) {}

  quietly(): Promise<InputEntry[] | null> {
    return listInputsQuietly(this.env);
  }

  /** Lists with permission; a refusal sets the denial memory, a success clears it (newest request only). */
  async withPermission(): Promise<InputEntry[]> {
    const n = ++this.latest;
    try {
      const list = await listInputsWithPermission(this.env);
      if (n === this.latest && !this.closed) micDenial.clear();
      return list;
    } catch (error) {
      if (n === this.latest && !this.closed && isRefusal(error)) micDenial.set();
      throw error;
    }
  }

  /**
   * When the chooser first comes into view: asks with permission only if the quiet list was
   * null, the microphone was not refused before, and the platform doesn't answer "denied".
   * One such request at a time.
   */
  whenSeen(quiet: InputEntry[] | null, permissionState: () => Promise<string | null>): Promise<InputEntry[] | null> {
    if (quiet !== null || micDenial.isSet() || this.closed) return Promise.resolve(quiet);
    this.asking ??= (async () => {
      try {
        if ((await permissionState().catch(() => null)) === 'denied' || this.closed) return null;
        return await this.withPermission();
      } finally {
        this.asking = null;
      }
    })();
    return this.asking;
  }

  close(): void {
    this.closed = true;
    this.latest++;
  }
}

/** The platform's answer for the microphone permission, or null where it can't be asked. */
export async function microphonePermissionState(): Promise<string | null> {
  try {
    const status = await globalThis.navigator?.permissions?.query({ name: 'microphone' as PermissionName });
    return status?.state ?? null;
  } catch {
    return null;
  }
}
