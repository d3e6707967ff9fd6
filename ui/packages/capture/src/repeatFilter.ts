// WebKitGTK's capture hands a render quantum over a second time when its input ran late, and
// a phase-keyed transfer does not survive the extra frames. A sounding quantum equal sample for
// sample to the one before, while the ones around that pair differ, is such a copy: a real
// input carries noise and never repeats exactly, and a steady tone or DC repeats in longer
// runs, which are all kept. Leaving the copy out joins the signal seamlessly. Each quantum is
// held back by one to see the next.
// Can go when WebKitGTK's capture hands each quantum over once even when its input ran late
// (2.50 still repeats them): the window's take tests under load (tests/window take-load and
// po33-backup) then pass with this filter left out.

export type Quantum = Float32Array[];

export class RepeatFilter {
  private held: Quantum | null = null;
  private spare: Quantum | null = null;
  private heldSame = false;
  private beforeSame = false;

  static same(a: Quantum, b: Quantum): boolean {
    if (a.length !== b.length) return false;
    for (let c = 0; c < a.length; c++) {
      const x = a[c];
      const y = b[c];
      if (x.length !== y.length) return false;
      for (let i = 0; i < x.length; i++) if (x[i] !== y[i]) return false;
    }
    return true;
  }

  static sounding(q: Quantum): boolean {
    for (let c = 0; c < q.length; c++) for (let i = 0; i < q[c].length; i++) if (q[c][i] !== 0) return true;
    return false;
  }

  /** Takes a quantum; hands the one received before it to take unless that was a copy. */
  push(input: Quantum, take: (q: Quantum) => void): void {
    const same = this.held !== null && RepeatFilter.same(this.held, input) && RepeatFilter.sounding(input);
    if (this.held !== null && !(this.heldSame && !this.beforeSame && !same)) take(this.held);
    this.beforeSame = this.heldSame;
    this.heldSame = same;
    let next = this.spare;
    if (!next || next.length !== input.length || next.some((ch, c) => ch.length !== input[c].length)) {
      next = input.map((ch) => new Float32Array(ch.length));
    }
    for (let c = 0; c < input.length; c++) next[c].set(input[c]);
    this.spare = this.held;
    this.held = next;
  }

  /** Hands on the quantum held back. */
  drain(take: (q: Quantum) => void): void {
    if (this.held !== null) take(this.held);
    this.spare = this.held;
    this.held = null;
    this.heldSame = false;
    this.beforeSame = false;
  }
}
