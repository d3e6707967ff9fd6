// The listener set and versioned store every package may use: it imports nothing of ours.
export { Listeners, Versioned } from './listeners';
