export { beatGenres, beatGenre } from './beatGenres';
export type { BeatRole, BeatGenre } from './beatGenres';
export {
  BEAT_ROLES, BEAT_ROLE_LABELS, BEAT_STEPS, BEAT_SET_SIZE, MIN_BEAT_DISTANCE, MAX_ATTEMPTS, MAX_REPEAT, TOO_DENSE, TOO_SPARSE,
  fnv1a32, mulberry32, generateBeat, varyBeat, lockStep, lockRow, beatDistance, beatSet, beatToPattern,
} from './beats';
export type {
  BeatVoice, Beat, BeatStep, BeatHit, BeatLock, BeatOptions, BeatCell, BeatPattern,
} from './beats';
export * from './formats';
export * from './processing';
export * from './onsets';
