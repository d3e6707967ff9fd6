// The check at launch: once, after the splash, inside the shell, never under browser
// automation, and only when automatic checks are on. Answers the update to offer.
import { LAUNCH_OFFER_DELAY_MS, type UpdateCheck, type UpdateInfo } from './updateCheck';

export interface LaunchEnv {
  inShell: boolean;
  automated: boolean;
  wait?: (ms: number) => Promise<void>;
}

export async function launchUpdateCheck(check: UpdateCheck, { inShell, automated, wait }: LaunchEnv): Promise<UpdateInfo | null> {
  if (!inShell || automated || !check.autoCheckEnabled()) return null;
  try {
    const info = await check.checkForUpdates(true);
    if (!check.shouldOffer(info) || !(await check.pickDownload(info))) return null;
    await (wait ?? ((ms) => new Promise<void>((r) => setTimeout(r, ms))))(LAUNCH_OFFER_DELAY_MS);
    return info;
  } catch (error) {
    console.error('Auto-update check failed:', error);
    return null;
  }
}
