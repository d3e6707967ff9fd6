export * from './processing';
export * from './onsets';
