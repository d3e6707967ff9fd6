// E-mail sign-up for update news: the request to the maker's web site and the reading of
// its answer. Never fails: every outcome is a SignupResult.
import { serviceOrigin } from '@kestrine/network';

export type SignupReason =
  | 'invalid_email' | 'consent_required' | 'unknown_form' | 'form_outdated' | 'signup_failed' | 'unavailable'
  | 'network_error' | 'rate_limited';

export type SignupResult = { ok: true; confirm: boolean } | { ok: false; reason: SignupReason };
export type SignupTrigger = 'app_card' | 'app_settings';

export const SIGNUP_TIMEOUT_MS = 12_000;
const SERVICE_REASONS = new Set(['invalid_email', 'consent_required', 'unknown_form', 'form_outdated', 'signup_failed', 'unavailable']);
const EMAIL_RULE = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

export const NEWS_FORM = { id: 'news', version: 1, label: 'Send me news and updates from Fenwright Studio.', grants: 'news' } as const;

export const signupTexts = {
  settingsTitle: 'Get Update Emails',
  description: "Hear when there's a new version, plus occasional news from Fenwright Studio.",
  cardTitle: "Want to hear when there's a new version?",
  emailLabel: 'Email Address',
  emailPlaceholder: 'you@example.com',
  unsubscribe: 'I can unsubscribe any time. See the',
  privacyLink: 'privacy policy',
  signUp: 'Sign Up',
  notNow: 'Not Now',
  close: 'Close',
  differentEmail: 'Use a Different Email',
  doneTitle: 'Check Your Inbox',
  doneConfirm: 'Nearly there. Check your inbox and click the link to confirm.',
  doneAlready: "I've already sent a link to this address. Check your inbox and click it to confirm.",
  signedUp: "You've signed up for update emails on this device.",
} as const;

export const reasonTexts: Record<SignupReason, string> = {
  invalid_email: 'Enter a valid email address.',
  consent_required: 'Tick the box to get the emails.',
  rate_limited: 'Too many tries. Wait a minute and try again.',
  network_error: "I couldn't reach the sign-up service. Check your connection and try again.",
  form_outdated: 'This version of the app is out of date for sign-ups. Update it and try again.',
  unknown_form: 'This version of the app is out of date for sign-ups. Update it and try again.',
  signup_failed: "I couldn't sign you up just now. Try again later.",
  unavailable: "I couldn't sign you up just now. Try again later.",
};

export function isValidEmail(text: string): boolean {
  return EMAIL_RULE.test(text.trim());
}

export class RequestTimeoutError extends Error {
  constructor() {
    super("Couldn't reach the server. Check your connection and try again.");
    this.name = 'RequestTimeoutError';
  }
}

export interface SignupInput {
  email: string;
  consent: boolean;
  trigger: SignupTrigger;
  source: string;
}

export type FetchLike = (url: string, init?: RequestInit) => Promise<Response>;

export function emailSignup({ fetchImpl, origin = () => serviceOrigin('site') }: { fetchImpl: FetchLike; origin?: () => string }) {
  async function send(body: string): Promise<Response> {
    const controller = new AbortController();
    let timer: ReturnType<typeof setTimeout> | undefined;
    const timeout = new Promise<never>((_, reject) => {
      timer = setTimeout(() => {
        controller.abort();
        reject(new RequestTimeoutError());
      }, SIGNUP_TIMEOUT_MS);
    });
    try {
      return await Promise.race([
        fetchImpl(`${origin()}/api/licensing/signup`, {
          method: 'POST',
          headers: { 'Content-Type': 'application/json', Accept: 'application/json' },
          body,
          signal: controller.signal,
        }),
        timeout,
      ]);
    } finally {
      clearTimeout(timer);
    }
  }

  return {
    async submit({ email, consent, trigger, source }: SignupInput): Promise<SignupResult> {
      if (consent !== true) return { ok: false, reason: 'consent_required' };
      const trimmed = email.trim();
      if (!isValidEmail(trimmed)) return { ok: false, reason: 'invalid_email' };
      const body = JSON.stringify({ email: trimmed, form: NEWS_FORM.id, version: NEWS_FORM.version, consent: true, trigger, source });
      let response: Response;
      try {
        response = await send(body);
      } catch {
        return { ok: false, reason: 'network_error' };
      }
      let parsed: Record<string, unknown> = {};
      try {
        const value: unknown = await response.json();
        if (value && typeof value === 'object' && !Array.isArray(value)) parsed = value as Record<string, unknown>;
      } catch {
        parsed = {};
      }
      if (response.ok && parsed.ok === true) return { ok: true, confirm: parsed.confirm === 'email' };
      if (typeof parsed.reason === 'string' && SERVICE_REASONS.has(parsed.reason)) {
        return { ok: false, reason: parsed.reason as SignupReason };
      }
      return { ok: false, reason: response.status === 429 ? 'rate_limited' : 'signup_failed' };
    },
  };
}
