// A worker that ticks beside the media pipeline's threads and keeps the times it could not
// run: a stall of the whole web process holds it too, so two of them tell such a stall from
// one late thread.

/** How often a heartbeat ticks (ms). */
export const HEARTBEAT_MS = 5;
/** A heartbeat keeps the waits longer than this (ms); shorter ones are ordinary scheduling. */
export const HEARTBEAT_NOTED_MS = 40;

/** Waits as [from, to] on the clock every thread of the page shares (timeOrigin + now). */
export type HeartbeatWaits = Array<[number, number]>;

const scope = self as unknown as {
  onmessage: (() => void) | null;
  postMessage(message: HeartbeatWaits): void;
};

const origin = performance.timeOrigin;
let last = performance.now();
const waits: HeartbeatWaits = [];

function beat(): void {
  const now = performance.now();
  if (now - last > HEARTBEAT_NOTED_MS) waits.push([origin + last, origin + now]);
  last = now;
}

setInterval(beat, HEARTBEAT_MS);
// Asked, it ticks once more so a stall just before the question is counted too.
scope.onmessage = () => {
  beat();
  scope.postMessage(waits);
};
