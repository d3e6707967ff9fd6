// What the shell knows of the Recycle Bin: its page, loaded when opened, and its start-up.
export const recycleBinPages = {
  '/recycle-bin': () => import('./RecycleBin'),
} as const;

export { configureRecycleBin, startRecycleBin } from './binStartup';
