export { ScreenNotReady } from './ScreenNotReady';
export * from './failure';
