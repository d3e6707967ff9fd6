// What one part of the app asks of another, answered by whichever part registers: the features
// never import each other, and the shell hands its own pieces down without being imported.
import type { ComponentType } from 'react';

interface StudioHandle {
  stopPlayback(): void;
  undo(redo: boolean): void;
}

let studio: StudioHandle | null = null;

/** The PO-32 Studio registers itself once its module has loaded. */
export function registerStudio(handle: StudioHandle): void {
  studio = handle;
}

/** Stops the Studio's own playback (a transfer is the transfer player's); without a Studio nothing plays. */
export function stopStudioPlayback(): void {
  studio?.stopPlayback();
}

/** The application-wide undo and redo keys act on the Studio from any page. */
export function studioUndo(redo: boolean): void {
  studio?.undo(redo);
}

type BackupDetector = (bytes: Uint8Array) => Promise<boolean>;
let po33Detector: BackupDetector | null = null;

export function registerPo33BackupDetector(detect: BackupDetector): void {
  po33Detector = detect;
}

/** Whether a file the PO-32 screens were given holds a PO-33 backup instead. */
export function isPo33Backup(bytes: Uint8Array): Promise<boolean> {
  return po33Detector ? po33Detector(bytes) : Promise.resolve(false);
}

/** What a PO-32 decode of a recording carried; enough to tell whether it held a transfer. */
export interface Po32TransferContents {
  patches?: readonly unknown[] | null;
  patterns?: readonly unknown[] | null;
  state?: unknown;
}

type TransferDecoder = (samples: Float32Array, sampleRate: number) => Promise<Po32TransferContents>;
let po32Decoder: TransferDecoder | null = null;

export function registerPo32TransferDecoder(decode: TransferDecoder): void {
  po32Decoder = decode;
}

/** Decodes mono samples as a PO-32 transfer for the PO-33 screens; fails without the PO-32 screens. */
export function decodePo32Transfer(samples: Float32Array, sampleRate: number): Promise<Po32TransferContents> {
  return po32Decoder ? po32Decoder(samples, sampleRate) : Promise.reject(new Error('no PO-32 decoder'));
}

type DevicesCard = ComponentType<{ card?: boolean }>;
let devicesCard: DevicesCard | null = null;

/** The shell's "My Pocket Operators" card, for screens that show it. */
export function provideDevicesCard(card: DevicesCard): void {
  devicesCard = card;
}

export function DevicesCard(props: { card?: boolean }) {
  const Card = devicesCard;
  return Card ? <Card {...props} /> : null;
}
