import { useEffect, useState } from 'react';
import { DEVICES_CHANGED, readDeviceChoice, type DeviceChoice, FLAGS_CHANGED } from '@kestrine/app-services';

/** The device choice, read again whenever devices or feature flags change. */
export function useDeviceChoice(): DeviceChoice {
  const [choice, setChoice] = useState(readDeviceChoice);
  useEffect(() => {
    const reread = () => setChoice(readDeviceChoice());
    window.addEventListener(DEVICES_CHANGED, reread);
    window.addEventListener(FLAGS_CHANGED, reread);
    return () => {
      window.removeEventListener(DEVICES_CHANGED, reread);
      window.removeEventListener(FLAGS_CHANGED, reread);
    };
  }, []);
  return choice;
}
