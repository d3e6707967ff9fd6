// The sign-up form shared by the Settings section and the card: local checks, the send,
// the answer's sentence, and where the focus goes.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Anchor, Button, Checkbox, Group, Stack, Text, TextInput } from '@mantine/core';
import { opener } from '@kestrine/native';
import { serviceOrigin } from '@kestrine/network';
import { usageEvent } from '@kestrine/app-services';
import { isValidEmail, NEWS_FORM, reasonTexts, signupTexts, type SignupTrigger } from './emailSignup';
import { updateEmails as defaultController, type UpdateEmails } from './updateEmails';

export type FormPhase = { kind: 'editing' } | { kind: 'sending' } | { kind: 'done'; confirm: boolean } | { kind: 'signedUp' };

export interface UpdateEmailsFormProps {
  trigger: SignupTrigger;
  controller?: UpdateEmails;
  /** The card's "Not Now"; absent in Settings. */
  onNotNow?: () => void;
  onDone?: (confirm: boolean) => void;
  maxWidth?: number;
}

export function useUpdateEmailsForm(trigger: SignupTrigger, controller: UpdateEmails) {
  const [phase, setPhase] = useState<FormPhase>(() =>
    trigger === 'app_settings' && controller.hasSignedUp() ? { kind: 'signedUp' } : { kind: 'editing' });
  const [email, setEmail] = useState('');
  const [consent, setConsent] = useState(false);
  const [emailError, setEmailError] = useState<string | null>(null);
  const [consentError, setConsentError] = useState<string | null>(null);
  const [formError, setFormError] = useState<string | null>(null);
  const refs = {
    form: useRef<HTMLFormElement>(null),
    email: useRef<HTMLInputElement>(null),
    consent: useRef<HTMLInputElement>(null),
    submit: useRef<HTMLButtonElement>(null),
    done: useRef<HTMLParagraphElement>(null),
  };
  const focusInside = () => {
    const active = document.activeElement;
    return !active || active === document.body || (refs.form.current?.contains(active) ?? false);
  };

  async function signUp(): Promise<void> {
    if (phase.kind === 'sending') return;
    const badEmail = !isValidEmail(email);
    setEmailError(badEmail ? reasonTexts.invalid_email : null);
    setConsentError(!consent ? reasonTexts.consent_required : null);
    setFormError(null);
    if (badEmail || !consent) {
      (badEmail ? refs.email : refs.consent).current?.focus();
      return;
    }
    const wasInside = focusInside();
    setPhase({ kind: 'sending' });
    let result;
    try {
      result = await controller.submit({ email, consent, trigger });
    } catch {
      result = { ok: false as const, reason: 'signup_failed' as const };
    }
    if (result.ok) {
      setPhase({ kind: 'done', confirm: result.confirm });
      usageEvent('email_capture_banner_submitted', { source: trigger === 'app_card' ? 'third_send_card' : 'settings', app: 'po' });
      if (wasInside) queueMicrotask(() => refs.done.current?.focus());
      return;
    }
    setPhase({ kind: 'editing' });
    const stillInside = wasInside && focusInside();
    if (result.reason === 'invalid_email') {
      setEmailError(reasonTexts.invalid_email);
      if (stillInside) refs.email.current?.focus();
    } else if (result.reason === 'consent_required') {
      setConsentError(reasonTexts.consent_required);
      if (stillInside) refs.consent.current?.focus();
    } else {
      setFormError(reasonTexts[result.reason]);
      if (stillInside) refs.submit.current?.focus();
    }
  }

  return {
    phase, email, consent, emailError, consentError, formError, refs, signUp,
    setEmail: (v: string) => { setEmail(v); setEmailError(null); },
    setConsent: (v: boolean) => { setConsent(v); if (v) setConsentError(null); },
    useDifferent: () => { setPhase({ kind: 'editing' }); queueMicrotask(() => refs.email.current?.focus()); },
  };
}

export function UpdateEmailsForm({ trigger, controller = defaultController, onNotNow, maxWidth = 420, onDone }: UpdateEmailsFormProps) {
  const f = useUpdateEmailsForm(trigger, controller);
  const sending = f.phase.kind === 'sending';
  const doneConfirm = f.phase.kind === 'done' ? f.phase.confirm : null;
  useEffect(() => {
    if (doneConfirm !== null) onDone?.(doneConfirm);
  }, [doneConfirm, onDone]);
  if (f.phase.kind === 'done') {
    return (
      <Text ref={f.refs.done} tabIndex={-1} data-testid="update-emails-done">
        {f.phase.confirm ? signupTexts.doneConfirm : signupTexts.doneAlready}
      </Text>
    );
  }
  if (f.phase.kind === 'signedUp') {
    return (
      <Stack gap="xs">
        <Text>{signupTexts.signedUp}</Text>
        <Group><Button variant="default" mih={44} onClick={f.useDifferent}>{signupTexts.differentEmail}</Button></Group>
      </Stack>
    );
  }
  const privacy: ReactNode = (
    <Anchor component="button" type="button" onClick={() => void opener.openUrl(`${serviceOrigin('site')}/privacy`).catch(() => undefined)}>
      {signupTexts.privacyLink}
    </Anchor>
  );
  return (
    <form ref={f.refs.form} noValidate style={{ maxWidth }} onSubmit={(e) => { e.preventDefault(); void f.signUp(); }}>
      <Stack gap="sm">
        <TextInput
          ref={f.refs.email}
          type="email"
          autoComplete="email"
          inputMode="email"
          label={signupTexts.emailLabel}
          placeholder={signupTexts.emailPlaceholder}
          value={f.email}
          onChange={(e) => f.setEmail(e.currentTarget.value)}
          error={f.emailError}
          styles={{ input: { fontSize: 'max(16px, var(--mantine-font-size-sm))', minHeight: 44 } }}
        />
        <Checkbox
          ref={f.refs.consent}
          label={<>{NEWS_FORM.label}<Text size="xs" c="dimmed">{signupTexts.unsubscribe} {privacy}.</Text></>}
          checked={f.consent}
          onChange={(e) => f.setConsent(e.currentTarget.checked)}
          error={f.consentError}
          styles={{ body: { minHeight: 44, alignItems: 'center' } }}
        />
        {f.formError && <Text c="red" size="sm" role="alert">{f.formError}</Text>}
        <Group justify="flex-end">
          {onNotNow && <Button variant="default" mih={44} disabled={sending} onClick={onNotNow}>{signupTexts.notNow}</Button>}
          <Button ref={f.refs.submit} type="submit" mih={44} loading={sending}>{signupTexts.signUp}</Button>
        </Group>
      </Stack>
    </form>
  );
}
