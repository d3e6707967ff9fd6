// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from 'vitest';
import { acceptBetaConsent, isBetaMode, needsBetaConsent, po33ToolsAvailable, recomputeBetaMode, setBetaTester, turnOffBetaMode } from '../../packages/app-services/src/beta/featureFlags';

afterEach(() => {
  localStorage.clear();
  recomputeBetaMode();
  vi.restoreAllMocks();
});

describe('beta tester mode', () => {
  it('a switch left on without consent is off and needs consent', () => {
    localStorage.setItem('po_beta_tester', 'true');
    recomputeBetaMode();
    expect([isBetaMode(), needsBetaConsent(), po33ToolsAvailable()]).toEqual([false, true, false]);
  });

  it('turning on does nothing without a consent', () => {
    const changed = vi.fn();
    window.addEventListener('po-feature-flags-changed', changed);
    setBetaTester(true);
    window.removeEventListener('po-feature-flags-changed', changed);
    expect(localStorage.getItem('po_beta_tester')).toBeNull();
    expect(changed).not.toHaveBeenCalled();
  });

  it('accepting records the consent, turns the mode on and tells everyone once', () => {
    const changed = vi.fn();
    window.addEventListener('po-feature-flags-changed', changed);
    expect(acceptBetaConsent({ understood: false })).toBe(false);
    expect(acceptBetaConsent({ understood: true })).toBe(true);
    window.removeEventListener('po-feature-flags-changed', changed);
    const record = JSON.parse(localStorage.getItem('po_beta_consent')!);
    expect(record).toEqual({ acceptedAt: expect.any(String), appVersion: '1.4.2', consentVersion: 1 });
    expect([isBetaMode(), po33ToolsAvailable(), changed.mock.calls.length]).toEqual([true, true, 1]);
  });

  it('turning off keeps the consent; a consent that cannot be stored leaves the mode off', () => {
    acceptBetaConsent({ understood: true });
    turnOffBetaMode();
    expect([isBetaMode(), localStorage.getItem('po_beta_tester'), localStorage.getItem('po_beta_consent') !== null]).toEqual([false, 'false', true]);
    localStorage.clear();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => { throw new Error('quota'); });
    expect(acceptBetaConsent({ understood: true })).toBe(false);
    expect(isBetaMode()).toBe(false);
  });
});
