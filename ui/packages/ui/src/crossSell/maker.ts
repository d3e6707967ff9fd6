// The maker's addresses: settings of ours, in one place. A test build may point the
// site at a stand-in origin.
import { serviceOrigin } from '@kestrine/native';

export const MAKER_NAME = 'Fenwright Studio';
export const MAKER_SITE = 'https://fenwright.com';
export const SUPPORT_EMAIL = 'support@fenwright.studio';
export const DISCORD_INVITE = 'https://discord.gg/fenwright';
export const POCKETWIRE_SOURCE = 'https://github.com/fenwright/pocketwire';

export const makerSite = (): string => serviceOrigin('site', MAKER_SITE);
export const privacyPage = (): string => `${makerSite()}/privacy#app-analytics`;
export const docsHome = (): string => `${makerSite()}/docs/kestrine/`;

export function feedbackPage(version: string): string {
  return `${makerSite()}/feedback/?app=kestrine&version=${encodeURIComponent(version)}&source=review_prompt`;
}
