// A completed send or a saved export is a success moment: the prompt budget's schedule
// (cross-sell, consent, e-mail card, review prompt) takes it from here.
import { requestReviewAfterSuccess as scheduleSuccess } from '@kestrine/native-review';

let moments = 0;

export function requestReviewAfterSuccess(): void {
  moments += 1;
  scheduleSuccess();
}

/** How many success moments this run has had (tests). */
export function successMomentCount(): number {
  return moments;
}
