/* The signal side of the take reader: the first pass over every sample (bits and symbol
 * phasors), how far a bit can be trusted, and re-demodulation with shifted timing and clock.
 * Double precision; the order of operations is fixed (see the build's floating-point flags). */
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "pocketwire.h"
#include "pocketwire_internal.h"

#define PI_D 3.14159265358979323846

static size_t min_size(size_t a, size_t b) { return a < b ? a : b; }
/* std::max(0.0, x): NaN gives 0. */
static double above_zero(double x) { return 0.0 < x ? x : 0.0; }

/* ---- Allocation ---- */

void *pw_heap_allocate(void *user, size_t size) {
  (void)user;
  return malloc(size);
}

void pw_heap_free(void *user, void *pointer) {
  (void)user;
  free(pointer);
}

void *pw_allocate(const pw_allocator *allocator, size_t size) {
  if (size == 0) size = 1;
  return allocator ? allocator->allocate(allocator->user, size) : pw_heap_allocate(NULL, size);
}

void pw_release(const pw_allocator *allocator, void *pointer) {
  if (!pointer) return;
  if (allocator) {
    allocator->free(allocator->user, pointer);
  } else {
    pw_heap_free(NULL, pointer);
  }
}

/* ---- Re-demodulation ---- */

/* Demodulates from a fractional start sample with a given clock offset; resumable, so a
 * longer request continues the same bit sequence. */

void pw_redemodulator_init(pw_redemodulator *d, const float *samples, size_t count, double rate, double start,
                               double ppm) {
  d->samples = samples;
  d->count = count;
  d->x = (ppm * 1e-6 + 1.0) * PW_SYMBOL_RATE_EXACT / rate;
  const double w = (d->x + d->x) * PI_D * 3.0;
  d->sw = sin(w);
  d->cw = cos(w);
  const double first = trunc(start < 0.0 ? 0.0 : start);
  d->index = first >= (double)count ? count : (size_t)first;
  d->h = -(start - first) * d->x;
  d->c = 1.0;
  d->s = 0.0;
  d->i = 0.0;
  d->q = 0.0;
  d->pi = 0.0;
  d->pq = 0.0;
}

/* Bits a re-demodulation has produced. */

/* Four lanes in vector registers: per lane the same IEEE operations in the same order. */
typedef double lanes4 __attribute__((vector_size(32)));

/* Runs up to four re-demodulations of the same samples side by side until each has
 * `targets[l]` bits or runs out of samples. The lanes are independent, so their arithmetic
 * overlaps in the processor; each lane's bits are exactly those of demodulating it alone. */
void pw_redemodulate_run(pw_redemodulator *const *lanes, pw_bit_list *const *outs, const size_t *targets, int n) {
  enum { LANES = 4 };
  lanes4 c = {0}, s = {0}, i = {0}, q = {0}, pi = {0}, pq = {0}, h = {0}, x = {0}, sw = {0}, cw = {0};
  size_t index[LANES] = {0};
  int active[LANES] = {0};
  const float *samples = lanes[0]->samples;
  const size_t count = lanes[0]->count;
  for (int l = 0; l < n; ++l) {
    const pw_redemodulator *d = lanes[l];
    c[l] = d->c, s[l] = d->s, i[l] = d->i, q[l] = d->q, pi[l] = d->pi, pq[l] = d->pq;
    h[l] = d->h, x[l] = d->x, sw[l] = d->sw, cw[l] = d->cw;
    index[l] = d->index;
    active[l] = outs[l]->size < targets[l] && index[l] < count;
  }
#define EMIT(l)                                                               \
  do {                                                                        \
    outs[l]->bits[outs[l]->size++] = pi[l] * i[l] + pq[l] * q[l] >= 0.0 ? 1 : 0; \
    h[l] -= 1.0;                                                              \
    pi[l] = i[l];                                                             \
    pq[l] = q[l];                                                             \
    i[l] = 0.0;                                                               \
    q[l] = 0.0;                                                               \
    if (outs[l]->size >= targets[l]) active[l] = 0;                           \
  } while (0)
  // One sample into every lane: the carrier turns one step and the arms gather it.
#define STEP(xs)                        \
  do {                                  \
    const lanes4 s2 = sw * c + cw * s;  \
    const lanes4 c2 = c * cw - s * sw;  \
    c = c2;                             \
    s = s2;                             \
    q += s * (xs);                      \
    i += c * (xs);                      \
    h += x;                             \
  } while (0)
  const lanes4 one = {1.0, 1.0, 1.0, 1.0};
  while (active[0] && active[1] && active[2] && active[3]) {
    /* All four running: a stretch with samples left in every lane needs no bounds checks. */
    size_t room = count - index[0];
    for (int l = 1; l < LANES; ++l) room = min_size(room, count - index[l]);
    const float *p0 = samples + index[0];
    const float *p1 = samples + index[1];
    const float *p2 = samples + index[2];
    const float *p3 = samples + index[3];
    size_t t = 0;
    int stopped = 0;
    while (t < room && !stopped) {
      const lanes4 xs = {(double)p0[t], (double)p1[t], (double)p2[t], (double)p3[t]};
      ++t;
      STEP(xs);
      const __typeof__(h >= one) due = h >= one;
      if (due[0] | due[1] | due[2] | due[3]) {
        for (int l = 0; l < LANES; ++l) {
          if (due[l]) EMIT(l);
        }
        stopped = !(active[0] && active[1] && active[2] && active[3]);
      }
    }
    for (int l = 0; l < LANES; ++l) {
      index[l] += t;
      if (index[l] >= count) active[l] = 0;
    }
  }
  while (active[0] || active[1] || active[2] || active[3]) {
    lanes4 xs = {0};
    for (int l = 0; l < LANES; ++l) {
      if (active[l]) xs[l] = samples[index[l]++];
    }
    STEP(xs);
    for (int l = 0; l < LANES; ++l) {
      if (!active[l]) continue;
      if (h[l] >= 1.0) EMIT(l);
      if (index[l] >= count) active[l] = 0;
    }
  }
#undef EMIT
#undef STEP
  for (int l = 0; l < n; ++l) {
    pw_redemodulator *d = lanes[l];
    d->c = c[l], d->s = s[l], d->i = i[l], d->q = q[l], d->pi = pi[l], d->pq = pq[l], d->h = h[l];
    d->index = index[l];
  }
}

void pw_redemodulate_lanes(const float *samples, uint64_t count, double rate, double start, const double *ppms,
                           int lanes, uint64_t wanted, uint8_t *const *out, uint64_t *counts) {
  if (lanes < 1 || lanes > 4 || !ppms || !out || !counts) return;
  for (int l = 0; l < lanes; ++l) counts[l] = 0;
  if (!samples || !(rate > 0.0) || !isfinite(rate)) return;
  pw_redemodulator dems[4];
  pw_bit_list lists[4];
  pw_redemodulator *lane_ptrs[4];
  pw_bit_list *out_ptrs[4];
  size_t targets[4];
  for (int l = 0; l < lanes; ++l) {
    pw_redemodulator_init(&dems[l], samples, (size_t)count, rate, start, ppms[l]);
    lists[l].bits = out[l];
    lists[l].size = 0;
    lane_ptrs[l] = &dems[l];
    out_ptrs[l] = &lists[l];
    targets[l] = (size_t)wanted;
  }
  pw_redemodulate_run(lane_ptrs, out_ptrs, targets, lanes);
  for (int l = 0; l < lanes; ++l) counts[l] = lists[l].size;
}

/* ---- Symbol phasors and bit reliability ---- */

/* One symbol's carrier pw_phasor by least squares (x ~ q s + i c): unlike the plain sums it
 * does not swing with where the window falls on the carrier at low rates (8 kHz holds 2.2
 * carrier cycles per symbol), so its level compares across symbols. `misfit` is the share
 * of the window's energy that the pw_phasor leaves unexplained: about 0 for a clean symbol,
 * near 1 where a click dominates it, whatever the phase it happens to leave. */


typedef struct symbol_sums {
  double i, q, ss, cc, sc, xx;
} symbol_sums;

static inline void sums_add(symbol_sums *m, double s, double c, double x) {
  m->q += s * x;
  m->i += c * x;
  m->ss += s * s;
  m->cc += c * c;
  m->sc += s * c;
  m->xx += x * x;
}

static pw_phasor sums_phasor(const symbol_sums *m) {
  const double det = m->ss * m->cc - m->sc * m->sc, scale = m->ss + m->cc;
  double pi = m->i, pq = m->q;
  if (det > 0.01 * scale * scale) {
    pi = (m->ss * m->i - m->sc * m->q) / det;
    pq = (m->cc * m->q - m->sc * m->i) / det;
  }
  const double fitted = pi * m->i + pq * m->q;
  double misfit = 1.0;
  if (m->xx > 0.0) {
    const double v = 1.0 - fitted / m->xx;
    misfit = v < 0.0 ? 0.0 : (1.0 < v ? 1.0 : v);
  }
  pw_phasor out = {(float)pi, (float)pq, (float)misfit};
  return out;
}

/* How far a bit's decision can be trusted, about 1 for a clean bit: the cosine between its
 * two phasors, signed by the bit, less each pw_phasor's misfit and how far each level rises
 * above the typical `ref` (noise adds level; a window straddling a phase reversal only
 * loses some, and its misfit already counts). NaN where a pw_phasor is empty. */
double pw_reliability(const pw_phasor *before, const pw_phasor *after, uint8_t bit, double ref) {
  const double la = pw_phasor_level(before), lb = pw_phasor_level(after);
  if (!(la > 0.0) || !(lb > 0.0)) return NAN;
  const double dot = (double)before->i * after->i + (double)before->q * after->q;
  double cosine = dot / sqrt(la * lb);
  if (!bit) cosine = -cosine;
  return cosine - before->misfit - after->misfit - above_zero(la / ref - 1.0) - above_zero(lb / ref - 1.0);
}

/* The phasors of a re-demodulation (symbol j closes bit j), on the same symbol boundaries
 * as the pw_redemodulator; only a packet that a re-demodulation read is measured this way. */
size_t pw_redemodulated_phasors(const float *samples, size_t count, double rate, double start, double ppm,
                                    size_t wanted, pw_phasor *out) {
  size_t made = 0;
  const double x = (ppm * 1e-6 + 1.0) * PW_SYMBOL_RATE_EXACT / rate;
  const double w = (x + x) * PI_D * 3.0;
  const double sw = sin(w), cw = cos(w);
  const double first = trunc(start < 0.0 ? 0.0 : start);
  double h = -(start - first) * x, c = 1.0, s = 0.0;
  symbol_sums sums = {0};
  for (size_t k = (size_t)(first < (double)count ? first : (double)count); k < count && made < wanted; ++k) {
    const double s2 = sw * c + cw * s;
    const double c2 = c * cw - s * sw;
    c = c2;
    s = s2;
    sums_add(&sums, s, c, samples[k]);
    h += x;
    if (h >= 1.0) {
      out[made++] = sums_phasor(&sums);
      h -= 1.0;
      memset(&sums, 0, sizeof sums);
    }
  }
  return made;
}

/* ---- The first pass ---- */


int pw_grow(const pw_allocator *a, void **items, size_t *capacity, size_t item_size) {
  const size_t wanted = *capacity ? *capacity * 2 : 64;
  void *more = pw_allocate(a, wanted * item_size);
  if (!more) return 0;
  if (*items) memcpy(more, *items, *capacity * item_size);
  pw_release(a, *items);
  *items = more;
  *capacity = wanted;
  return 1;
}

/* Every sample once, double precision, no renormalisation. The phasors ride along for the
 * repairs; the bits are the plain sums' decisions. */
int pw_first_pass_run(const float *samples, size_t count, double rate, const pw_allocator *a, pw_first_pass *out) {
  const double l = PW_SYMBOL_RATE_EXACT / rate;
  const double w = (l + l) * PI_D * 3.0;
  const double sw = sin(w), cw = cos(w);
  const double expected = trunc((double)count * l) + 1.0;
  const size_t room = expected < (double)count ? (size_t)expected : count + 1;
  out->bits = pw_allocate(a, room);
  out->symbols = pw_allocate(a, (room + 1) * sizeof(pw_phasor));
  if (!out->bits || !out->symbols) return 0;
  out->bit_capacity = room;
  out->symbol_capacity = room + 1;
  double c = 1.0, s = 0.0, pi = 0.0, pq = 0.0, u = 1.0;
  symbol_sums sums = {0};
  int have_previous = 0;
  for (size_t k = 0; k < count; ++k) {
    const double x = samples[k];
    const double s2 = sw * c + cw * s;
    const double c2 = c * cw - s * sw;
    c = c2;
    s = s2;
    sums_add(&sums, s, c, x);
    u += l;
    if (u >= 1.0) {
      u -= 1.0;
      const double i = sums.i, q = sums.q;
      if (!have_previous) {
        have_previous = 1;
      } else {
        if (out->bit_count == out->bit_capacity && !pw_grow(a, (void **)&out->bits, &out->bit_capacity, 1)) return 0;
        out->bits[out->bit_count++] = pi * i + pq * q >= 0.0 ? 1 : 0;
        const double fa = fabs(pq), fb = fabs(q);
        if ((pq > 0.0) != (q > 0.0) && fa + fb > 0.0) u += 0.01 * (fb - fa) / (fa + fb);
      }
      if (out->symbol_count == out->symbol_capacity &&
          !pw_grow(a, (void **)&out->symbols, &out->symbol_capacity, sizeof(pw_phasor)))
        return 0;
      out->symbols[out->symbol_count++] = sums_phasor(&sums);
      pi = i;
      pq = q;
      memset(&sums, 0, sizeof sums);
    }
  }
  return 1;
}

