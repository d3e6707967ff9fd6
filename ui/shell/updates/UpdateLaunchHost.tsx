// Runs the launch check once the splash is gone and the first-run step has settled, and
// opens the dialog when its turn comes.
import { useEffect, useRef, useState } from 'react';
import { isDesktopShell } from '@kestrine/native';
import { launchUpdateCheck } from './launchCheck';
import { UpdateDialog } from './UpdateDialog';
import { updateCheck, type UpdateInfo } from './updateCheck';

export interface UpdateLaunchHostProps {
  /** True once the splash has finished and the first-run step has settled. */
  ready: boolean;
  /** The start-up prompt budget's grant for kind "update", placement "modal"; without one the prompt is granted. */
  requestPrompt?: () => Promise<boolean>;
  onDismissed?: () => void;
}

export function UpdateLaunchHost({ ready, requestPrompt, onDismissed }: UpdateLaunchHostProps) {
  const started = useRef(false);
  const [info, setInfo] = useState<UpdateInfo | null>(null);
  useEffect(() => {
    if (!ready || started.current) return;
    started.current = true;
    const automated = typeof navigator !== 'undefined' && navigator.webdriver === true;
    void launchUpdateCheck(updateCheck, { inShell: isDesktopShell(), automated }).then(async (offer) => {
      if (offer && (!requestPrompt || (await requestPrompt()))) setInfo(offer);
    });
  }, [ready, requestPrompt]);
  return (
    <UpdateDialog
      opened={info !== null}
      info={info}
      onClose={() => {
        setInfo(null);
        onDismissed?.();
      }}
    />
  );
}
