// The stereo input the page records from: the list, the choice (kept for this run when the
// page is left and opened again), and listing again when devices come and go.
import { useCallback, useEffect, useMemo, useState } from 'react';
import { InputLister, keepChoice, microphonePermissionState, pickInput, type InputEntry } from '@kestrine/capture';

/** The stereo input chosen in this run: kept when the page is left and opened again. */
const chosenInput = { id: '', label: null as string | null };

export interface StereoInputs {
  lister: InputLister;
  /** Null while the platform hides the inputs' names. */
  inputs: InputEntry[] | null;
  /** The first listing has answered. */
  asked: boolean;
  /** The chosen id as stored ('' for the default input). */
  deviceId: string;
  /** The chosen input in the current list ('' when none is). */
  chosen: string;
  /** What a take records from: null for the default input. */
  device: string | null;
  choose(id: string): void;
  /** Lists again without asking for permission. */
  refresh(): void;
  /** Rescan Inputs: lists again, asking for permission when names are hidden. */
  rescan(): void;
}

/** `takeRunning` is read when the first listing answers: a take already running keeps its stream. */
export function useStereoInputs(takeRunning: () => boolean): StereoInputs {
  const [inputs, setInputs] = useState<InputEntry[] | null>(null);
  const [asked, setAsked] = useState(false);
  const [deviceId, setDeviceId] = useState<string>(chosenInput.id);
  const lister = useMemo(() => new InputLister(), []);

  // A fresh list keeps the chosen input (by its name when its id changed); a list whose names
  // the platform hides again once a take's stream ends changes nothing.
  const takeList = useCallback((list: InputEntry[] | null) => {
    setInputs((known) => (list === null && known !== null ? known : list));
    if (list) setDeviceId((id) => (chosenInput.id = keepChoice(id, chosenInput.label, list)));
  }, []);
  const refresh = useCallback(() => {
    void lister.quietly().then(takeList, () => {});
  }, [lister, takeList]);

  useEffect(() => {
    void lister.quietly().then((quiet) => {
      takeList(quiet);
      if (takeRunning()) return undefined;
      return lister.whenSeen(quiet, microphonePermissionState).then((list) => { if (list) takeList(list); });
    }).catch(() => {}).finally(() => setAsked(true));
    const media = navigator.mediaDevices;
    media?.addEventListener?.('devicechange', refresh);
    return () => {
      media?.removeEventListener?.('devicechange', refresh);
      lister.close();
    };
    // takeRunning is read once, when the listing answers: not a reason to list again.
  }, [lister, refresh, takeList]);

  const chosen = pickInput(deviceId, inputs ?? []) ?? '';
  return {
    lister, inputs, asked, deviceId, chosen,
    device: deviceId === '' ? null : chosen || null,
    choose: (id) => {
      chosenInput.id = id;
      chosenInput.label = inputs?.find((i) => i.deviceId === id)?.label ?? null;
      setDeviceId(id);
    },
    refresh,
    rescan: () => void lister.withPermission().then(takeList, () => {}),
  };
}
