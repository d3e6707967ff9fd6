// One barrel per kit folder, so pieces built side by side never edit the same line.
export * from './layers';
export * from './controls';
export * from './shell';
export * from './dialogs';
export * from './status';
export * from './stage';
export * from './failure';
export * from './bin';
export * from './slicer';
export * from './crossSell';
