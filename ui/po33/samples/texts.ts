// The PO-33 Samples page's own texts. Inside sentences the device is "PO‑33" with a
// non-breaking hyphen; titles, buttons and file names keep the plain one.

export const MAX_SOUND_SECONDS = 120;
export const ACCEPTED_FILES = '.wav,.aif,.aiff,.mp3,audio/wav,audio/aiff,audio/mpeg,.flac,audio/flac,.ogg,audio/ogg';

/** Two decimals, a no-break space and "s". */
export const seconds = (t: number) => `${t.toFixed(2)}\u00a0s`;

/** "m:ss", whole seconds so far. */
export function elapsedText(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export const samplesTexts = {
  title: 'PO-33 Samples',
  badge: 'Preview',
  intro:
    'Prepare up to 16 sounds, then sample them into the PO‑33 through its line in, one slot at a time. Slots 1 to 8 play a sound across a scale; slots 9 to 16 play one slice per key.',
  melodicGroup: 'Melodic 1–8',
  drumGroup: 'Drum 9–16',
  drumLayout:
    'Each drum slot becomes 16 equal cells, with each hit at the start of its cell and silence after it. That way the slices land on the keys whether the PO‑33 cuts evenly or at the hits.',
  budget: 'The PO‑33 holds 40 seconds of samples in all.',
  budgetOver: 'Over 40 seconds: shorten a sound, drop a slot or use Long Sample.',
  budgetSaved: (t: number) => ` Long Sample frees up ${seconds(t)}.`,
  budgetOverhead:
    'Each slot you sample also uses about 0.50 s while its key is pressed and released, so the meter reads more than your sounds add up to.',
  memory: 'Sample Memory',
  memoryUsed: (used: number) => `${used.toFixed(2)} of 40 s`,
  memoryLabel: (used: number) => `Sample memory: ${used.toFixed(2)} of 40 seconds used`,
  kitSlots: 'Kit Slots',
  long: 'Long',
  empty: 'Empty',
  tileLabel: (n: number, name: string, length: string, long: boolean) => `Slot ${n}: ${name}, ${length}${long ? ', Long Sample' : ''}`,
  tileEmpty: (n: number) => `Slot ${n}: empty`,
  longSample: 'Long Sample',
  longSampleHint: 'Up to twice the sample time, but lo-fi: you lose the top end above about 6 kHz.',
  longSampleOctave:
    'After sampling, pitch it back down on the PO‑33. Select the sound, hold FX and turn knob A fully down (one octave).',
  longSampleSemitones: (n: number) => `After sampling, pitch the sound down ${n} semitones with TONE (knob A).`,
  longSampleAfterRun: "If that isn't a full octave, use effect 8 (octave down) instead.",
  semitonesUp: 'Semitones Up',
  samplingSetup:
    "Connect this device's output to the PO‑33's line in with a 3.5 mm cable and turn the volume up. With a cable in, the PO‑33 records from the line in.",
  recordLimit: 'Recording stopped at the 2-minute limit.',
  micStarting: "Starting the mic. Allow access if you're asked.",
  recordReplaces: "The take replaces this sound, so edits and the other slots are off until it's in.",
  recordOthersOff: 'The other slots are off until the take is in.',
  recordingSlot: (n: number) => `Recording Slot ${n}. The other slots wait until the take is in.`,
  micFailed: 'The microphone did not start. Check it is allowed and try again.',
  takeFailed: 'The recording could not be kept.',
  recordingName: 'Recording',
  record: 'Record',
  startingMic: 'Starting Mic…',
  stopRecording: 'Stop Recording',
  finishingTake: 'Finishing Take…',
  recordElapsed: (ms: number) => `${elapsedText(ms)} of 2:00`,
  shortened: 'Hits longer than 2.5 s are shortened.',
  attackCut: 'Start cuts into the first slice, so key 1 plays it without its attack. Move Start back or chop again.',
  slicesOutside: (n: number) =>
    n === 1 ? "1 slice is outside Start and End, so it won't be sampled." : `${n} slices are outside Start and End, so they won't be sampled.`,
  trim: 'The PO‑33 has no loop point: set where the sound starts and ends.',
  source: (t: number) => `Source ${seconds(t)}`,
  startEnd: 'Start and End',
  range: (a: number, b: number) => `${a.toFixed(2)} s – ${b.toFixed(2)} s`,
  fadeIn: 'Fade In (ms)',
  fadeOut: 'Fade Out (ms)',
  normalise: 'Normalise',
  reverse: 'Reverse',
  importSound: 'Import Sound',
  clear: 'Clear',
  melodic: 'Melodic',
  drum: 'Drum',
  slotTitle: (n: number) => `Slot ${n} `,
  chop: 'Chop into Slices',
  chopTitle: (n: number) => `Chop Slot ${n}`,
  useSlices: 'Use These Slices',
  keptSlices: (kept: number) => `${kept} of 16 slices`,
  equalSlices: '16 equal slices',
  slotActions: 'Slot Actions',
  sampleInto: 'Sample into PO-33',
  listen: 'Listen',
  stopListening: 'Stop',
  waveform: (n: number) => `Slot ${n} waveform`,
  playsFor: (t: number) => `Plays for ${seconds(t)}`,
  samplingTitle: (n: number) => `Sample Slot ${n} into the PO-33`,
  start: 'Start',
  sampleAgain: 'Sample Again',
  stop: 'Stop',
  close: 'Close',
  exportKit: 'Export Kit',
  exportForCorvel: 'Export for Corvel',
  exportEmpty: 'Load or record a sound into a slot above, then export the kit.',
  exportOver: (used: number) =>
    `This kit needs ${seconds(used)} of the PO‑33's 40 seconds, so it won't all fit on the device. The export still holds every sound.`,
  exportOverBudget: (used: number) => ` This kit needs ${seconds(used)} of the PO‑33's 40 seconds, so it won't all fit on the device.`,
  exportAllEmpty: "Every slot is empty after trimming. Check each slot's Start and End.",
  corvelLink: 'Want more editing? Corvel has a full sample editor.',
  corvelLinkSuffix: ' (opens in browser)',
  opening: 'Opening your kit…',
  loadFailedTitle: "Your Kit Couldn't Be Opened",
  loadFailedBody:
    "Part of your saved kit couldn't be read, so nothing here is saved over it. Try again, and if it keeps happening, restart the app.",
  saveFailedTitle: "Your Kit Isn't Saved",
  saveFailedBody:
    "Your latest changes couldn't be saved to this computer. They're kept while this view is open. Check there's free disk space, then press Try Again.",
  tryAgain: 'Try Again',
  tooLong: 'That sound is longer than 2 minutes. Trim it first: the PO-33 holds 40 seconds in all.',
  loaded: (file: string, n: number) => `Loaded “${file}” into slot ${n}.`,
  couldNotOpen: (file: string) => `I couldn't open ${file}.`,
  unchanged: (n: number) => ` Slot ${n} hasn't changed.`,
  cleared: (n: number, name: string) => `Cleared Slot ${n}. “${name}” goes to the Recycle Bin.`,
} as const;
