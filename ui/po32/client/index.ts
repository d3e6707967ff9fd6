export * from './params';
export { po32Client, invokePcm, pcmFromReply, PO32_SAMPLE_RATE, DEFAULT_VELOCITY } from './po32Client';
export type { Po32Client } from './po32Client';
