export { default } from './samples/Po33SamplesPage';
