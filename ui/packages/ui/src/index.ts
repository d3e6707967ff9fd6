export { ScreenNotReady } from './ScreenNotReady';
