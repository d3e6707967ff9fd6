// The one error of the network service: a reply that arrived and was not a success.

export class FenwrightError extends Error {
  readonly status: number;
  readonly code: string;
  readonly retryAfter?: number;

  constructor(status: number, code: string, message: string, retryAfter?: number) {
    super(message);
    this.name = 'FenwrightError';
    this.status = status;
    this.code = code;
    if (retryAfter !== undefined) this.retryAfter = retryAfter;
  }
}

/** Reads a reply that is not 2xx: the body's error, message and retryAfter; Retry-After wins when positive. */
export async function errorFromResponse(response: Response): Promise<FenwrightError> {
  let code = 'http_error';
  let message: string | undefined;
  let retryAfter: number | undefined;
  try {
    const body: unknown = JSON.parse(await response.text());
    if (body && typeof body === 'object') {
      const b = body as Record<string, unknown>;
      if (b.error !== undefined && b.error !== null) code = String(b.error);
      if (typeof b.message === 'string') message = b.message;
      if (typeof b.retryAfter === 'number' && Number.isFinite(b.retryAfter)) retryAfter = b.retryAfter;
    }
  } catch {
    // An unreadable body leaves the defaults.
  }
  const header = response.headers.get('Retry-After');
  if (header !== null && header.trim() !== '') {
    const seconds = Number(header);
    if (Number.isFinite(seconds) && seconds > 0) retryAfter = seconds;
  }
  return new FenwrightError(response.status, code, message ?? `${code} (${response.status})`, retryAfter);
}
