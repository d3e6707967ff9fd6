export { emptyCell, emptyPattern, laneOf, LANES, STEPS } from './pattern';
export type { StepCell, Pattern } from './pattern';
export {
  HOUSE_KIT_NAME, HOUSE_KIT_TEMPO, HOUSE_KIT_SWING, HOUSE_KIT_CHAIN, houseKitNames, houseKitSounds, houseKitPatterns,
  houseKitPatternName, patternStyle,
} from './houseKit';
export type { SoundRecord } from './houseKit';
export {
  paramTable, PARAM_GROUPS, PARAM_GROUP_SHORT, paramsInGroup, paramRow, formatParam, parseParamText, readQuantity,
  choiceIndex, choiceLabels, formatPitch, pitchWords, pitchToKnob, knobToPitch,
} from './paramTable';
export type { ParamGroup, ParamKind, ParamRow } from './paramTable';
export { clampTempo, tempoHint } from './tempo';
