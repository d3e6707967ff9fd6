/** The pocket operators' sample rate: sound given without a rate plays and saves at it. */
export const POCKET_OPERATOR_RATE = 44100;
