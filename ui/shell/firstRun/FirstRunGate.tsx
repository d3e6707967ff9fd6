// Wraps what waits for the first run: the welcome dialog, then the picker, then the children.
import type { ReactNode } from 'react';
import { DevicePicker } from '../devices/DevicePicker';
import { firstRunStore, type AcknowledgementStore } from './firstRunCheck';
import { READ_GRACE_MS, useFirstRunGate } from './firstRunGate';
import { WelcomeDialog } from './WelcomeDialog';

export interface FirstRunGateProps {
  ready: boolean;
  store?: AcknowledgementStore;
  graceMs?: number;
  children?: ReactNode;
}

export function FirstRunGate({ ready, store = firstRunStore, graceMs = READ_GRACE_MS, children }: FirstRunGateProps) {
  const { state, accept, finishPicker } = useFirstRunGate({ ready, store, graceMs });
  if (state === 'done') return <>{children}</>;
  if (state === 'picker') return ready ? <DevicePicker onFinish={finishPicker} /> : null;
  return <WelcomeDialog opened={ready && state === 'needed'} onContinue={accept} />;
}
