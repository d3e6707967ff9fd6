export { DiagnosticsSection } from './DiagnosticsSection';
export { startPadProbe, padSamples, median, summarise, probeReport, MAX_SAMPLES, TARGET_MS } from '@kestrine/app-services';
export type { PadProbe, PadProbeSample, ProbeSummary } from '@kestrine/app-services';
