// The help dictionary: a title and a description per control, page, group and sound parameter.
import type { HelpEntry } from '@kestrine/ui';

export const mainHelp: Readonly<Record<string, HelpEntry>> = {
  'nav./studio': { title: 'Studio', description: 'The main workspace: pick a sound from the kit, design it (21 params and A/B morph) and sequence a 16-step beat, then preview and play it all in the app.' },
  'nav./transfer': { title: 'Transfer & Import', description: 'Send sounds to the PO-32 over audio (or drum sounds to the PO-35 Speak’s built-in Tonic channel), record or open the PO-32’s backup dump to turn it into kits and patterns you can edit. You can also exchange Microtonic .mtdrum and .mtpreset patches.' },
  'nav./library': { title: 'Library', description: 'Save kits, sounds, patterns and device backups locally, then search, tag, favourite, audition and load them back into the editor.' },
  'nav./network': { title: 'Fenwright Network', description: 'Browse, preview and download community PO-32 kits from Fenwright Network into your library.' },
  'nav./po33': { title: 'PO-33 Backups', description: 'Back up a PO-33 K.O! through a stereo line in, see which pattern and sound slots hold data, save its samples as WAV files and play a backup back to restore it.' },
  'nav./po33-samples': { title: 'PO-33 Samples', description: 'Prepare up to 16 sounds for the PO-33 (trim, fade, normalise, reverse, chop drums into slices) within its 40 seconds, then sample them in over the line in.' },
  'nav./settings': { title: 'Settings', description: 'Configure application preferences, check for updates and manage app settings.' },
  'studio.play': { title: 'Play', description: 'Starts and stops the sequencer. With patterns in the chain it plays the chain from the start, otherwise it loops the pattern you are on.' },
  'studio.tempo': { title: 'Tempo', description: 'How fast the pattern plays, in beats per minute. Drag to change it or click to type a value.' },
  'studio.swing': { title: 'Swing', description: 'Delays every second step to give the beat a shuffle. 0 % plays straight.' },
  'studio.velocity': { title: 'Velocity', description: 'How hard a step hits. A harder hit changes the sound as the Velocity knobs of each sound say.' },
  'studio.patternTools': { title: 'Duplicate, Copy To and Clear Pattern', description: 'Duplicate the pattern into the next empty slot, copy it over another pattern, or clear every step of it.' },
  'studio.chain': { title: 'Chain', description: 'The order patterns play in. Play runs the chain whenever it has patterns, then starts again. A pattern can appear more than once: 1, 1, 1, 4 plays pattern 1 three times, then pattern 4. The app’s chain holds up to 16 entries.' },
  'studio.faceplate': { title: 'Faceplate', description: 'The PO-32 drawn key for key. Its keys, pots and lights work as they do on the device.' },
  'studio.fullscreen': { title: 'Play Full Screen', description: 'Shows the pads filling the window, for playing the kit live.' },
  'studio.muteSolo': { title: 'Mute and Solo', description: 'Mute silences a sound; Solo plays only the soloed sounds. Neither changes the pattern itself.' },
  'studio.save': { title: 'Save to Library', description: 'Keeps the kit, the picked sound, the pattern or the whole Studio as an item in the Library.' },
  'studio.bounce': { title: 'Bounce', description: 'Renders the pattern or the chain to a WAV file, the way the app plays it.' },
  'studio.morph': { title: 'Morph', description: 'Blends the picked sound between its two ends, A and B. Each step can carry its own morph.' },
  'studio.randomise': { title: 'Randomise', description: 'Rolls new values for the picked sound’s parameters. Locked parameters keep their values.' },
  'studio.abTools': { title: 'A and B', description: 'Edit end A or end B of the sound, copy one end over the other or swap them.' },
  'steps.trig': { title: 'Steps', description: 'The 16 steps of the picked sound. Click a step to turn it on or off.' },
  'steps.accent': { title: 'Accent', description: 'An accented step plays louder, as the acc key does on the device.' },
  'steps.fill': { title: 'Fill', description: 'A fill step plays only while the pattern is played as a fill.' },
  'steps.morph': { title: 'Step Morph', description: 'The morph a step plays at, so one sound can change from step to step.' },
  'steps.lanes': { title: 'Lanes', description: 'The PO-32 plays four lanes, and each lane plays one sound per step. Lane 1 is sounds 1, 5, 9 and 13, lane 2 is sounds 2, 6, 10 and 14, and so on. The bracket on the left groups each lane’s four sounds.' },
  'transfer.send': { title: 'Send to PO-32', description: 'Plays the kit and patterns as audio into the PO-32’s microphone or line in while it is in receive mode.' },
  'transfer.backup': { title: 'Back Up the PO-32', description: 'Records the PO-32’s backup dump through the microphone and keeps everything on it as a kit or a full backup.' },
  'transfer.microtonic': { title: 'Microtonic', description: 'Opens .mtdrum and .mtpreset patches as sounds and kits, and saves sounds and kits as patches.' },
};

export const groupHelp: Readonly<Record<string, HelpEntry>> = {
  Oscillator: { title: 'Oscillator', description: 'The tonal part of the sound: its wave, pitch, pitch movement and envelope.' },
  Noise: { title: 'Noise', description: 'The noisy part of the sound: its filter and envelope.' },
  Mixing: { title: 'Mixing', description: 'How the two parts are mixed, driven and shaped before the sound leaves.' },
  Velocity: { title: 'Velocity', description: 'How much a harder hit changes the sound. Each knob works on one part: the oscillator level, the noise level or the pitch sweep.' },
};

export const paramHelp: Readonly<Record<string, HelpEntry>> = {
  oscWave: { title: 'Wave', description: 'The oscillator’s wave: sine, triangle or sawtooth.' },
  oscFreq: { title: 'Freq', description: 'The oscillator’s pitch.' },
  modMode: { title: 'Pitch Mod', description: 'How the pitch moves: a decay, a sine or random noise.' },
  modAmt: { title: 'Mod Amount', description: 'How far the pitch moves, up or down.' },
  modRate: { title: 'Mod Rate', description: 'How fast the pitch moves.' },
  oscAtk: { title: 'Attack (Oscillator)', description: 'How quickly the oscillator reaches full level.' },
  oscDcy: { title: 'Decay (Oscillator)', description: 'How long the oscillator takes to fade out.' },
  nfilMod: { title: 'Filter', description: 'The noise filter’s kind: low pass, band pass or high pass.' },
  nfilFrq: { title: 'Cutoff', description: 'The noise filter’s frequency.' },
  nfilQ: { title: 'Reso', description: 'How much the noise filter rings around its cutoff.' },
  nenvMod: { title: 'Env', description: 'The noise envelope’s shape: exponential, linear or modulated.' },
  nenvAtk: { title: 'Attack (Noise)', description: 'How quickly the noise reaches full level.' },
  nenvDcy: { title: 'Decay (Noise)', description: 'How long the noise takes to fade out.' },
  mix: { title: 'Mix', description: 'The balance between the oscillator and the noise.' },
  distAmt: { title: 'Distortion', description: 'How hard the sound is driven into distortion.' },
  eqFreq: { title: 'EQ Freq', description: 'The frequency of the EQ band.' },
  eqGain: { title: 'EQ Gain', description: 'How much the EQ band boosts or cuts, up to 40 dB either way.' },
  level: { title: 'Level', description: 'The sound’s output level.' },
  oscVel: { title: 'Osc Velocity', description: 'How much a harder hit raises the oscillator’s level.' },
  nVel: { title: 'Noise Velocity', description: 'How much a harder hit raises the noise level.' },
  modVel: { title: 'Mod Velocity', description: 'How much a harder hit widens the pitch sweep.' },
};

/** "param." reads the parameter table, "group." the group table, anything else the main table. */
export function helpEntry(key: string): HelpEntry | undefined {
  if (key.startsWith('param.')) return paramHelp[key.slice('param.'.length)];
  if (key.startsWith('group.')) return groupHelp[key.slice('group.'.length)];
  return mainHelp[key];
}

/** The page entries by route, for the Guide. */
export const pageEntries: Readonly<Record<string, HelpEntry>> = Object.fromEntries(
  Object.entries(mainHelp).filter(([k]) => k.startsWith('nav.')).map(([k, v]) => [k.slice('nav.'.length), v]),
);
