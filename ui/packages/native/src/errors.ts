// Errors of a native call. A command's own failure carries the command's error value
// untouched (a JSON string, {code, detail, take} or {code, message}); the other kinds
// say why the call never reached the command or why its reply could not be read.

export type InvokeErrorKind =
  | 'command'      // 400: the command failed; `value` is its error value
  | 'unauthorized' // 401: missing or wrong invoke key
  | 'forbidden'    // 403: the request came from the wrong host
  | 'too-large'    // 413: body over the cap
  | 'http'         // any other unexpected status
  | 'network'      // the request did not complete
  | 'reply'        // a reply that could not be read
  | 'unavailable'; // not running inside the desktop shell

export class InvokeError extends Error {
  readonly command: string;
  readonly kind: InvokeErrorKind;
  readonly status: number | null;
  /** The command's error value for kind "command"; otherwise null. */
  readonly value: unknown;

  constructor(command: string, kind: InvokeErrorKind, message: string, status: number | null = null, value: unknown = null) {
    super(message);
    this.name = 'InvokeError';
    this.command = command;
    this.kind = kind;
    this.status = status;
    this.value = value;
  }

  /** The `code` of an object error value, if it has one. */
  get code(): string | null {
    const v = this.value;
    if (v && typeof v === 'object' && typeof (v as { code?: unknown }).code === 'string') {
      return (v as { code: string }).code;
    }
    return null;
  }
}

/** Message text for a command's error value: the string itself, else its message or detail. */
export function errorValueMessage(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value && typeof value === 'object') {
    const o = value as { message?: unknown; detail?: unknown; code?: unknown };
    if (typeof o.message === 'string') return o.message;
    if (typeof o.detail === 'string') return o.detail;
    if (typeof o.code === 'string') return o.code;
  }
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

const statusKinds: Record<number, InvokeErrorKind> = {
  401: 'unauthorized',
  403: 'forbidden',
  413: 'too-large',
};

const statusTexts: Record<InvokeErrorKind, string> = {
  command: '',
  unauthorized: 'the native side refused the request: missing or wrong invoke key',
  forbidden: 'the native side refused the request: wrong host',
  'too-large': 'the request body is larger than the native side accepts',
  http: 'unexpected reply status',
  network: 'the native side did not answer',
  reply: 'the reply could not be read',
  unavailable: 'not running inside the desktop shell',
};

/** The error for a reply that was not 200; `body` is the reply's text. */
export function errorFromReply(command: string, status: number, body: string): InvokeError {
  if (status === 400) {
    let value: unknown = body;
    try {
      value = JSON.parse(body);
    } catch {
      // A bare text body still says what went wrong; keep it as the value.
    }
    return new InvokeError(command, 'command', errorValueMessage(value), status, value);
  }
  const kind = statusKinds[status] ?? 'http';
  const text = kind === 'http' ? `${statusTexts.http} ${status}` : statusTexts[kind];
  return new InvokeError(command, kind, `${command}: ${text}`, status);
}

export function unavailableError(command: string): InvokeError {
  return new InvokeError(command, 'unavailable', `${command}: ${statusTexts.unavailable}`);
}

export function networkError(command: string, cause: unknown): InvokeError {
  const why = cause instanceof Error ? cause.message : String(cause);
  return new InvokeError(command, 'network', `${command}: ${statusTexts.network} (${why})`);
}

export function replyError(command: string, cause: unknown): InvokeError {
  const why = cause instanceof Error ? cause.message : String(cause);
  return new InvokeError(command, 'reply', `${command}: ${statusTexts.reply} (${why})`);
}
