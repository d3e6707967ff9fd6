// @vitest-environment jsdom
// The card's host: when it comes up after being asked, that it counts the run once, and that
// it keeps out of the way while transfer audio plays.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, render } from '@testing-library/react';
import { MantineProvider } from '@mantine/core';
import { notifications } from '@mantine/notifications';
import { promptBudget, setTransferAudioPlaying, SETTLE_MS } from '@kestrine/native-review';
import { stubMatchMedia } from '../../packages/ui/src/controls/testEvents';
import { UpdateEmailsCardHost } from './UpdateEmailsCard';
import { createUpdateEmails, offerUpdateEmailsCard } from './updateEmails';

function memoryStorage(seed: Record<string, string> = {}): Storage {
  const map = new Map(Object.entries(seed));
  return {
    get length() { return map.size; },
    clear: () => map.clear(),
    getItem: (k) => map.get(k) ?? null,
    key: (i) => [...map.keys()][i] ?? null,
    removeItem: (k) => { map.delete(k); },
    setItem: (k, v) => { map.set(k, String(v)); },
  };
}

beforeAll(() => stubMatchMedia());
beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  cleanup();
  setTransferAudioPlaying(false);
  vi.useRealTimers();
});

function mount(seed: Record<string, string>) {
  const storage = memoryStorage(seed);
  const controller = createUpdateEmails({ source: 'po-app-desktop', fetchImpl: () => Promise.reject(new Error('offline')), storage: () => storage });
  const r = render(<MantineProvider><UpdateEmailsCardHost controller={controller} /></MantineProvider>);
  const card = () => r.queryByTestId('update-emails-card');
  const visible = () => {
    const el = card();
    return el !== null && (el.parentElement as HTMLElement).style.display !== 'none';
  };
  return { storage, controller, card, visible };
}

describe('UpdateEmailsCardHost', () => {
  it('shows the card 800 ms after the third send, counts the run once, and never a second time in the run', () => {
    const h = mount({ po_update_emails_sends: '2' });
    let offered = false;
    act(() => { offered = offerUpdateEmailsCard(h.controller); });
    expect(offered).toBe(true);
    act(() => { vi.advanceTimersByTime(700); });
    expect(h.card()).toBeNull();
    act(() => { vi.advanceTimersByTime(200); });
    expect(h.visible()).toBe(true);
    expect(h.storage.getItem('po_update_emails_card_sessions')).toBe('1');
    expect(offerUpdateEmailsCard(h.controller)).toBe(false);
    expect(h.storage.getItem('po_update_emails_card_sessions')).toBe('1');
  });

  it('waits while a notification is on screen', () => {
    const h = mount({ po_update_emails_sends: '3' });
    const notice = document.createElement('div');
    notice.className = 'mantine-Notification-root';
    document.body.appendChild(notice);
    act(() => { offerUpdateEmailsCard(h.controller); });
    act(() => { vi.advanceTimersByTime(5000); });
    expect(h.card()).toBeNull();
    notice.remove();
    act(() => { vi.advanceTimersByTime(400); });
    expect(h.visible()).toBe(true);
  });

  it('starts the 300 ms wait again for a notification that came and went, and waits for a queued one', () => {
    const h = mount({ po_update_emails_sends: '3' });
    act(() => { offerUpdateEmailsCard(h.controller); });
    act(() => { vi.advanceTimersByTime(700); });
    act(() => {
      const id = notifications.show({ message: 'Saved' });
      notifications.hide(id);
    });
    act(() => { vi.advanceTimersByTime(150); });
    expect(h.card()).toBeNull();
    act(() => { notifications.show({ id: 'held', message: 'Still here', autoClose: false }); });
    act(() => { vi.advanceTimersByTime(3000); });
    expect(h.card()).toBeNull();
    act(() => { notifications.clean(); notifications.cleanQueue(); });
    act(() => { vi.advanceTimersByTime(300); });
    expect(h.visible()).toBe(true);
  });

  it.each([
    ['a dialog, a recording or playback holds the budget', 'busy'],
    ['transfer audio plays', 'audio'],
  ])('offered while %s, it comes up only once the user is free', (_what, hold) => {
    const h = mount({ po_update_emails_sends: '3' });
    let end = () => {};
    if (hold === 'busy') end = promptBudget.beginTask();
    else act(() => setTransferAudioPlaying(true));
    act(() => { offerUpdateEmailsCard(h.controller); });
    act(() => { vi.advanceTimersByTime(60_000); });
    expect(h.card()).toBeNull();
    act(() => {
      if (hold === 'busy') end();
      else setTransferAudioPlaying(false);
    });
    const wait = (hold === 'busy' ? SETTLE_MS : 0) + 300;
    act(() => { vi.advanceTimersByTime(wait - 1); });
    expect(h.card()).toBeNull();
    act(() => { vi.advanceTimersByTime(1); });
    expect(h.visible()).toBe(true);
  });

  it('hides while transfer audio plays and comes back, with what was typed, afterwards', () => {
    const h = mount({ po_update_emails_sends: '3' });
    act(() => { offerUpdateEmailsCard(h.controller); });
    act(() => { vi.advanceTimersByTime(900); });
    const field = h.card()!.querySelector('input[type="email"]') as HTMLInputElement;
    act(() => {
      const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      set.call(field, 'ann@example.com');
      field.dispatchEvent(new Event('input', { bubbles: true }));
    });
    act(() => setTransferAudioPlaying(true));
    expect(h.card()).not.toBeNull();
    expect(h.visible()).toBe(false);
    act(() => setTransferAudioPlaying(false));
    expect(h.visible()).toBe(true);
    expect((h.card()!.querySelector('input[type="email"]') as HTMLInputElement).value).toBe('ann@example.com');
  });

  it('Not Now closes the card and stops every later offer', () => {
    const h = mount({ po_update_emails_sends: '3' });
    act(() => { offerUpdateEmailsCard(h.controller); });
    act(() => { vi.advanceTimersByTime(900); });
    const notNow = [...h.card()!.querySelectorAll('button')].find((b) => b.textContent === 'Not Now')!;
    act(() => { notNow.click(); });
    expect(h.card()).toBeNull();
    expect(h.storage.getItem('po_email_capture_dismissed')).toBe('true');
    expect(h.controller.shouldShowCard()).toBe(false);
  });

  it('is not offered in a third run of the application', () => {
    const h = mount({ po_update_emails_sends: '3', po_update_emails_card_sessions: '2' });
    expect(offerUpdateEmailsCard(h.controller)).toBe(false);
    act(() => { vi.advanceTimersByTime(2000); });
    expect(h.card()).toBeNull();
  });
});
