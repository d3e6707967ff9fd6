import { describe, expect, it } from 'vitest';
import { platformFromName, platformFromUserAgent } from './MoreIcon';

describe('detectPlatform', () => {
  it.each([
    ['linux', 'linux'], ['FreeBSD', 'linux'], ['openbsd', 'linux'], ['solaris', 'linux'], ['dragonfly', 'linux'],
    ['windows', 'windows'], ['macos', 'macos'], ['android', 'android'], ['ios', 'ios'], ['web', null], ['', null], [null, null],
  ])('plugin name %s → %s', (name, platform) => expect(platformFromName(name)).toBe(platform));

  it.each([
    ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X)', 5, 'ios'],
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64)', 0, 'windows'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 0, 'macos'],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', 5, 'ios'],
    ['Mozilla/5.0 (Linux; Android 14)', 5, 'android'],
    ['Mozilla/5.0 (X11; Linux x86_64) HeadlessChrome/140', 0, 'linux'],
    ['Mozilla/5.0 (X11; CrOS x86_64)', 0, 'linux'],
    ['Something else', 0, 'unknown'],
  ])('user agent %s (%d touch points) → %s', (ua, touch, platform) => expect(platformFromUserAgent(ua, touch)).toBe(platform));
});
