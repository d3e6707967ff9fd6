// What the capture package gives other packages' worklets; never imported by the page.
export { CaptureProcessor } from './captureProcessor';
export type { Quantum } from './repeatFilter';
