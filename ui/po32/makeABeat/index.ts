export { roleFromName, guessRoles, beatVoices, sharedLaneCount, rolesSummary } from './roles';
export type { RoleGuess } from './roles';
export {
  CHAIN_MAX, LOOP_ENTRIES, DENSITY_CHOICES, FILL_CHOICES, genreTiming, saveTargets, loopOffer, loopVariation, beatTexts,
} from './beatPanel';
export type { SaveTarget, LoopOffer } from './beatPanel';
