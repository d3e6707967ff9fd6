export { DiagnosticsSection } from './DiagnosticsSection';
export { startPadProbe, padSamples, median, summarise, probeReport, MAX_SAMPLES, TARGET_MS } from './padProbe';
export type { PadProbe, PadProbeSample, ProbeSummary } from './padProbe';
