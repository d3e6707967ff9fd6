// The instrument stage.
export { InstrumentStage, type InstrumentStageProps } from './InstrumentStage';
export { fitStage, stageFloor, floatClearance, stagePresentation, MIN_TARGET_PX, type StageFit } from './stageFit';
