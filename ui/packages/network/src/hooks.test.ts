import { afterEach, describe, expect, it, vi } from 'vitest';
import { dispatchNativeEvent, resetEvents } from '@kestrine/native';
import { installFakeNative } from '../../app-services/src/fakeNative.test-support';
import { registerDeepLinks } from './hooks';
import type { SignInFlow } from './signInFlow';

function fakeSession() {
  return {
    config: { appId: 'kestrine', scheme: 'kestrine', baseUrl: 'https://n.example' },
    initAuth: vi.fn(async () => undefined),
    completeSignIn: vi.fn(async () => 'applied' as const),
  } as unknown as SignInFlow & { initAuth: ReturnType<typeof vi.fn>; completeSignIn: ReturnType<typeof vi.fn> };
}

const LINK = 'kestrine://auth?code=C1&state=S1';

describe('deep-link dispatch', () => {
  let uninstall = () => {};
  afterEach(() => {
    uninstall();
    resetEvents();
  });

  it('completes a link once however often the shell delivers it', async () => {
    const native = installFakeNative((call) => ({ json: call.command === 'plugin:deep-link|get_current' ? [LINK] : null }));
    uninstall = native.uninstall;
    const session = fakeSession();
    const events: [string, unknown][] = [];
    registerDeepLinks({ session, onEvent: (name, props) => events.push([name, props]) });
    registerDeepLinks({ session, onEvent: (name, props) => events.push([name, props]) });
    await vi.waitFor(() => expect(session.completeSignIn).toHaveBeenCalledTimes(1));
    dispatchNativeEvent('deep-link://new-url', [LINK]);
    dispatchNativeEvent('newInstance', { args: ['/usr/bin/kestrine', LINK, 'kestrine:/bad'], cwd: '/' });
    dispatchNativeEvent('newInstance', { args: ['/usr/bin/kestrine', 'kestrine://auth?code=C2&state=S2'], cwd: '/' });
    await vi.waitFor(() => expect(session.completeSignIn).toHaveBeenCalledTimes(2));
    expect(session.completeSignIn.mock.calls).toEqual([['C1', 'S1'], ['C2', 'S2']]);
    expect(session.initAuth).toHaveBeenCalledTimes(1);
    await vi.waitFor(() => expect(events).toEqual([['fenwright_signin_success', undefined], ['fenwright_signin_success', undefined]]));
  });

  it('tries an unhandled item link afresh on its next delivery', async () => {
    const native = installFakeNative(() => ({ json: null }));
    uninstall = native.uninstall;
    const session = fakeSession();
    const seen: unknown[] = [];
    let accept = false;
    const events: string[] = [];
    registerDeepLinks({
      session,
      onLink: (link) => { seen.push(link); return accept ? Promise.resolve() : { handled: false }; },
      onEvent: (name) => events.push(name),
    });
    dispatchNativeEvent('deep-link://new-url', ['kestrine://item/kit-1']);
    accept = true;
    dispatchNativeEvent('deep-link://new-url', ['kestrine://item/kit-1']);
    dispatchNativeEvent('deep-link://new-url', ['kestrine://item/kit-1']);
    expect(seen).toHaveLength(2);
    expect(events).toEqual(['fenwright_deeplink_open']);
  });

  it('outside the shell only checks the stored sign-in', () => {
    const session = fakeSession();
    registerDeepLinks({ session });
    expect(session.initAuth).toHaveBeenCalledTimes(1);
  });
});
