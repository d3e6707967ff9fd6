// Runs the launch check once the splash is gone, and opens the dialog once the first-run step
// has settled and the start-up prompt budget gives the update its turn.
import { useEffect, useRef, useState } from 'react';
import { isDesktopShell } from '@kestrine/native';
import { firstRunFinished, subscribeFirstRun, usePromptSlot } from '@kestrine/native-review';
import { launchUpdateCheck } from './launchCheck';
import { UpdateDialog } from './UpdateDialog';
import { updateCheck as defaultCheck, type UpdateCheck, type UpdateInfo } from './updateCheck';

export interface UpdateLaunchHostProps {
  /** True once the splash has finished. */
  ready: boolean;
  check?: UpdateCheck;
  inShell?: boolean;
  automated?: boolean;
  wait?: (ms: number) => Promise<void>;
}

export function UpdateLaunchHost({
  ready, check = defaultCheck, inShell = isDesktopShell(),
  automated = typeof navigator !== 'undefined' && navigator.webdriver === true, wait,
}: UpdateLaunchHostProps) {
  const started = useRef(false);
  const [offer, setOffer] = useState<UpdateInfo | null>(null);
  const [firstRunDone, setFirstRunDone] = useState(firstRunFinished);
  useEffect(() => {
    if (firstRunFinished()) setFirstRunDone(true);
    return subscribeFirstRun(() => setFirstRunDone(true));
  }, []);
  useEffect(() => {
    if (!ready || started.current) return;
    started.current = true;
    void launchUpdateCheck(check, { inShell, automated, wait }).then((info) => {
      if (info) setOffer(info);
    });
  }, [ready, check, inShell, automated, wait]);
  const slot = usePromptSlot('update', offer !== null && firstRunDone, 'modal');
  return (
    <UpdateDialog
      opened={slot.open && offer !== null}
      info={offer}
      check={check}
      onClose={() => {
        slot.dismiss();
        setOffer(null);
      }}
    />
  );
}
