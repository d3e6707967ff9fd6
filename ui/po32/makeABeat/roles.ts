// Drum roles guessed from sound names, for Make a Beat.
import { BEAT_ROLES, BEAT_ROLE_LABELS, type BeatRole, type BeatVoice } from '@kestrine/dsp';
import { houseKitNames } from '../kit/houseKit';

// First matching rule wins; whole words, any case.
const RULES: ReadonlyArray<readonly [BeatRole, RegExp]> = [
  ['kick', /\b(?:kick|kik|bd|bass ?drum)\b/i],
  ['other', /\b(?:crash|china|splash|vox|vocal|voice|fx|sfx|noise|riser|sweep|zap|laser|blip)\b/i],
  ['snare', /\b(?:snare|sd|clap|cp|snap)\b/i],
  ['hat', /\b(?:hat|hh|hihat|hi-hat|ch|oh|ride|cym|cymbal)\b/i],
  ['bass', /\b(?:sub|bass|808|boom|bs)\b/i],
  ['perc', /\b(?:tom|rim|rs|cow ?bell|cb|shaker|shk|clave|cl|conga|bongo|perc|tamb|tambourine|block|click|cabasa|guiro|agogo|wood)\b/i],
];

/** The role a name says, or null when no rule matches. */
export function roleFromName(name: string): BeatRole | null {
  for (const [role, rule] of RULES) if (rule.test(name)) return role;
  return null;
}

export interface RoleGuess {
  roles: BeatRole[];
  /** True when the names said nothing useful and the House Kit's roles stood in. */
  fromHouseKit: boolean;
}

/** Roles for the 16 sounds. Without a kick, snare or hat among the names, unmatched sounds take the House Kit's role in their place. */
export function guessRoles(names: readonly string[]): RoleGuess {
  const matched = Array.from({ length: 16 }, (_, i) => roleFromName(names[i] ?? ''));
  const fromHouseKit = !matched.some((r) => r === 'kick' || r === 'snare' || r === 'hat');
  const roles = matched.map((r, i) => r ?? (fromHouseKit ? roleFromName(houseKitNames[i]) ?? 'perc' : 'perc'));
  return { roles, fromHouseKit };
}

/** The beat voices of the sounds: every sound whose role is not other. */
export function beatVoices(roles: readonly BeatRole[]): BeatVoice[] {
  const voices: BeatVoice[] = [];
  roles.forEach((role, i) => {
    if (role !== 'other') voices.push({ id: i + 1, role, group: i % 4 });
  });
  return voices;
}

/** How many lanes hold more than one main role (those sounds take turns). */
export function sharedLaneCount(voices: readonly BeatVoice[]): number {
  let count = 0;
  for (let lane = 0; lane < 4; lane++) {
    const roles = new Set(voices.filter((v) => v.group === lane).map((v) => v.role));
    if (roles.size > 1) count++;
  }
  return count;
}

const two = (n: number) => String(n).padStart(2, '0');

/** For each role but other, its label and its sounds' two-digit numbers, joined by " · ". */
export function rolesSummary(voices: readonly BeatVoice[]): string {
  return BEAT_ROLES.filter((r) => r !== 'other')
    .map((role) => {
      const ids = voices.filter((v) => v.role === role).map((v) => two(v.id));
      return ids.length ? `${BEAT_ROLE_LABELS[role]} ${ids.join(', ')}` : null;
    })
    .filter((part): part is string => part !== null)
    .join(' · ');
}
