// Controls: gesture arming, the value-drag engine, knobs, faders, sliders, steppers,
// switches, choices, tabs, pads and the input helpers they share.
export { ScrollSafeContext, useScrollSafeGesture, type ArmInfo, type GesturePhase, type ScrollSafeGestureOptions } from './scrollSafeGesture';
export { useValueDrag, quantise, toDragPosition, fromDragPosition, keyValue, wheelStep, bigStep, type ValueDragOptions } from './valueDrag';
export { Knob, type KnobProps } from './Knob';
export { Fader, faderStep, type FaderProps } from './Fader';
export { UnitKnob, type UnitKnobProps } from './UnitKnob';
export { ValueMenu, type ValueMenuProps } from './ValueMenu';
export { drawKnob, knobDiameter, arcPath, valueAngle, type KnobSize } from './knobGeometry';
export { useCoarsePointer, useReducedMotion, useHoverCapable, recentTouch, isTextEntry } from './inputHelpers';
export { useLongPress, usePressOnTouch, type LongPressSnapshot } from './pressHooks';
export { HoverTooltip, type HoverTooltipProps } from './HoverTooltip';
export { UnitSlider, type UnitSliderProps } from './UnitSlider';
export { ValueLabel, type ValueLabelProps, type ValueLabelHandle } from './ValueLabel';
export { sliderKey, sliderWheel, snapCentre } from './unitSliderMath';
export { useStepDrag, stepGain, applyStepTravel, type StepDragOptions, type StepAccel } from './useStepDrag';
export { Switch, type SwitchProps } from './Switch';
export { AdaptiveChoice, choiceOverflows, type AdaptiveChoiceProps, type ChoiceOption } from './AdaptiveChoice';
export { IconSegmented, type IconSegmentedProps, type IconOption } from './IconSegmented';
export { ScrollTabs, tabsOverflow, scrollToReveal, type TabsOverflow } from './ScrollTabs';
export { usePadPress, type Pad, type PadPressOptions } from './usePadPress';
