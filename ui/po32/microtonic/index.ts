export * from './presetText';
export * from './exportText';
export * from './microtonicImport';
export * from './saveMicrotonic';
export { studioMicrotonicHost } from './studioHost';
