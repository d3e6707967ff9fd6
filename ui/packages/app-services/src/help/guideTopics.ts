// The Guide's longer topics: body paragraphs are separated by a blank line, "•" lines are bullets.

export interface GuideTopicText {
  id: string;
  title: string;
  body: string;
}

export const PO33_BACKUP_INSTRUCTION = 'hold sound and write, then press play';

export const po32Topics: readonly GuideTopicText[] = [
  {
    id: 'send', title: 'Send and Receive Mode',
    body: 'The PO-32 has no USB data connection. It listens for sounds and patterns through its microphone, the way an old modem does.\n\nPress acc + sound on the PO-32 to put it in receive mode. Hold it close to your speaker with the volume well up, or run a cable into its line in. Turn off any EQ or effects. On the Transfer page, press Send to PO-32, then Play Transfer. From the Library, Send takes you there with the item ready.',
  },
  {
    id: 'backup', title: 'Back Up and Restore',
    body: 'Hold write and press sound on the PO-32 and it plays everything it holds as a backup dump. On the Transfer page, record it through the microphone: the app keeps it as a kit or as a full backup in the Library.\n\nTo restore, send the backup from the Library back to the PO-32 in receive mode.',
  },
  {
    id: 'microtonic', title: 'Microtonic Patches',
    body: 'The PO-32’s sounds are Microtonic drum patches. Open .mtdrum files as sounds and .mtpreset files as kits on the Transfer page, and save your sounds and kits as patches to use them in Microtonic.',
  },
  {
    id: 'design', title: 'Designing a Sound',
    body: 'Each sound mixes an oscillator and a noise source. Shape the oscillator’s wave, pitch and pitch movement, filter the noise, then set the mix, distortion, EQ and level.\n\nDrag a knob to change it, hold Shift for fine control, or click its value to type one. Press P to hear the sound.',
  },
  {
    id: 'morph', title: 'Morph and A/B',
    body: 'Every sound has two ends, A and B. Morph blends between them, and each step can play at its own morph, so one sound can move from step to step.\n\nEdit end A or B with the A and B tools, copy one end over the other, or swap them.',
  },
  {
    id: 'randomise', title: 'Randomise and Keep',
    body: 'Randomise rolls new values for the picked sound. Lock the parameters you like first, and they keep their values while the others change. Undo brings back the sound before the roll.',
  },
  {
    id: 'steps', title: 'Steps and Lanes',
    body: 'A pattern has 16 steps per sound. The PO-32 plays four lanes, one sound per lane on each step: the sound you set last plays and the others wait under it.\n\nLane 1 is sounds 1, 5, 9 and 13, lane 2 is sounds 2, 6, 10 and 14, and so on.',
  },
  {
    id: 'accent-fill', title: 'Accent and Fill',
    body: 'An accented step plays louder. A fill step plays only while the pattern plays as a fill, for a change at the end of a phrase.',
  },
  {
    id: 'chain', title: 'Patterns and the Chain',
    body: 'There are 16 patterns. Line them up in the chain to play them as a song: Play runs the chain whenever it has patterns, then starts again. A pattern can appear more than once.',
  },
  {
    id: 'tempo', title: 'Tempo and Swing',
    body: 'Tempo sets the speed in beats per minute. Swing delays every second step for a shuffle; both go to the PO-32 with the patterns.',
  },
  {
    id: 'faceplate', title: 'The Faceplate',
    body: 'The faceplate mirrors the PO-32 key for key. With sound active a pad picks and plays its sound; pattern switches patterns; write turns the pads into the 16 steps of the picked sound; acc arms accents.',
  },
  {
    id: 'mute-bounce', title: 'Mute, Solo and Bounce',
    body: 'Mute a sound to silence it, or solo sounds to hear only them; neither changes the pattern. Bounce renders the pattern or the chain to a WAV file.',
  },
  {
    id: 'library', title: 'The Library',
    body: 'The Library keeps kits, sounds, patterns and backups on this computer. Search, tag and favourite them, audition them, and load them back into the Studio. Deleted items wait in the Recycle Bin for 30 days.',
  },
  {
    id: 'tips', title: 'PO-32 Tips',
    body: [
      '• Press sound + bpm to see the battery level.',
      '• Hold bpm and press 1 to 16 to set the volume. Take care with headphones above 5.',
      '• While playing, hold write and press 1 to 16 to record hits live. They snap to the grid with the current swing.',
      '• To sync with another pocket operator, connect a stereo cable and hold acc and press bpm to choose a sync mode.',
      '• A clean, loud send works best: phone speaker close to the PO-32’s mic, no case in the way.',
    ].join('\n'),
  },
];

export const po33Topics: readonly GuideTopicText[] = [
  {
    id: 'po33-backup', title: 'Back Up a PO-33',
    body: `A PO-33 backup is a stereo recording: each channel carries half of the data, so it needs a stereo line in (an audio interface, or a line in on your computer) and a stereo cable. Phone and tablet mics and most headset inputs are mono and cannot record one. Press Record and wait for the countdown. Then, on the unit, ${PO33_BACKUP_INSTRUCTION}. Recording stops by itself 5 s after the backup audio ends, or press Stop. The app keeps your original recording as it is, plus the checked data from it.`,
  },
  {
    id: 'po33-inspect', title: 'What a Backup Holds',
    body: 'Each backup lists its 16 patterns and 136 sound slots, which ones hold data and how many bytes each has. What each numbered slot means on the unit is still being confirmed, so the app shows numbers only.',
  },
  {
    id: 'po33-samples', title: 'Save Samples as WAV',
    body: 'Any sound slot with data can be saved as a WAV file. The sample format is provisional: the audio is recognisable but may not match the unit exactly. The raw bytes can be saved too, and the backup itself is never changed.',
  },
  {
    id: 'po33-restore', title: 'Restore a PO-33',
    body: "Restore plays a backup's original recording back into the unit through a stereo cable to its line in. On the PO-33 press write + sound + record, then play. This erases everything on the unit once the transfer starts, so try it on a spare unit or back up first.",
  },
];

/**
 * The topics the Guide lists: with the PO-33 as the active device only its own; otherwise the
 * PO-32's, then the PO-33's while PO-33 support is on.
 */
export function guideTopics(po33: boolean, active: 'po32' | 'po33' = 'po32'): GuideTopicText[] {
  if (!po33) return [...po32Topics];
  return active === 'po33' ? [...po33Topics] : [...po32Topics, ...po33Topics];
}
