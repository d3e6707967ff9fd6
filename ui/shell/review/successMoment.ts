// A completed send or a saved export is a success moment. The schedule it feeds (cross-sell,
// consent, e-mail card, review prompt) arrives with the review prompt; until then it only counts.
let moments = 0;

export function requestReviewAfterSuccess(): void {
  moments += 1;
}

/** How many success moments this run has had (tests). */
export function successMomentCount(): number {
  return moments;
}
