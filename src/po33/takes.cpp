// Kept takes: a take that does not carry the whole backup alone is kept under an id
// and merged with earlier kept takes that the request names.
#include <algorithm>
#include <cmath>
#include <limits>

#include <vorlig.h>

#include "po33/po33.h"

namespace kestrine::po33 {

// A Take owns its vorlig take, so the raw pointer is freed when the last shared_ptr goes;
// merge_takes only borrows it.
Take::~Take() { vorlig_take_free(take); }

// Takes no lock itself, so the caller must hold the store's mutex. The reference is handed back
// rather than dropped, which lets the caller free the take after unlocking; an unknown id gives
// nullptr.
std::shared_ptr<Take> take_store_remove(std::map<std::uint32_t, std::shared_ptr<Take>>& takes, std::uint32_t id) {
  auto it = takes.find(id);
  if (it == takes.end()) return nullptr;
  auto take = std::move(it->second);
  takes.erase(it);
  return take;
}

// Index i here is take i of the list given to merge_takes; join_takes relies on both using the
// same order.
std::vector<std::uint64_t> take_frame_bounds(const std::vector<std::shared_ptr<Take>>& takes) {
  std::vector<std::uint64_t> out;
  out.reserve(takes.size());
  for (const auto& t : takes) out.push_back(t->frames);
  return out;
}

// Greedy cover of packets 0 to P - 1: start in the take that reads furthest from packet 0, then
// keep switching to the take that reaches furthest past the current stretch. Switches happen only
// at a packet both takes placed. With P = 6, take 0 holding packets 0-3 and take 1 holding 2-5,
// the switch is at packet 3: take 0 gives frames 0 up to its start of packet 3, take 1 gives the
// rest from its own start of packet 3. Nullopt when some packet cannot be bridged.
std::optional<std::vector<JoinedSpan>> join_takes(const std::vector<JoinRecord>& records, std::uint64_t packets,
                                                  const std::vector<std::uint64_t>& bounds) {
  constexpr std::uint64_t kAbsent = std::numeric_limits<std::uint64_t>::max();
  const std::size_t n = bounds.size();
  const std::uint64_t P = packets;
  if (P == 0 || n == 0) return std::nullopt;
  std::vector<std::vector<std::uint64_t>> pos(n, std::vector<std::uint64_t>(P, kAbsent));
  for (const auto& r : records) {
    if (r.take >= n || r.packet >= P) continue;
    const double x = r.start_frame;
    if (!std::isfinite(x) || x < 0) continue;
    const double rounded = std::round(x);  // halves away from zero
    // Converting a double of 2^64 or more to uint64 is undefined, so such values become kAbsent,
    // which the bounds test below then refuses. Accepted frames lie below the take's length, so
    // they never equal kAbsent.
    const std::uint64_t f = rounded >= 18446744073709551616.0 ? kAbsent : std::uint64_t(rounded);
    if (f < bounds[r.take]) pos[r.take][r.packet] = f;
  }
  // run[k][p]: the last packet of take k's unbroken stretch that begins at p.
  std::vector<std::vector<std::uint64_t>> run(n, std::vector<std::uint64_t>(P, kAbsent));
  for (std::size_t k = 0; k < n; ++k) {
    // Walks backwards so that run[k][p + 1] is already known; the test-then-decrement form lets
    // the unsigned p visit 0 and stop.
    for (std::uint64_t p = P; p-- > 0;) {
      if (pos[k][p] == kAbsent) continue;
      run[k][p] = p + 1 < P && run[k][p + 1] != kAbsent ? run[k][p + 1] : p;
    }
  }
  std::size_t c = n;
  // On a tie the lowest take index wins, as only a strictly longer run replaces the choice.
  for (std::size_t k = 0; k < n; ++k) {
    if (run[k][0] != kAbsent && (c == n || run[k][0] > run[c][0])) c = k;
  }
  if (c == n) return std::nullopt;

  std::vector<JoinedSpan> spans;
  // The current take c supplies frames from u on; it was entered at packet v and reads without a
  // gap up to packet t.
  std::uint64_t u = 0, v = 0, t = run[c][0];
  while (t + 1 < P) {
    if (v >= t) return std::nullopt;
    std::size_t best_k = n;
    std::uint64_t best_j = 0;
    // Only packets after v and up to t qualify: take c has a known start for each of them. A
    // candidate must reach past t, so t grows every round and the loop ends. Going down from t
    // with a strict comparison makes the latest switch point win among equal reaches.
    for (std::uint64_t j = t; j >= v + 1; --j) {
      for (std::size_t k = 0; k < n; ++k) {
        if (k == c || run[k][j] == kAbsent || run[k][j] <= t) continue;
        if (best_k == n || run[k][j] > run[best_k][best_j]) {
          best_k = k;
          best_j = j;
        }
      }
    }
    if (best_k == n) return std::nullopt;
    if (pos[c][best_j] == kAbsent || pos[best_k][best_j] == kAbsent) return std::nullopt;
    const std::uint64_t J = pos[c][best_j];
    // The span would be empty or run backwards if the switch point did not lie after the frame
    // where c was entered.
    if (J <= u) return std::nullopt;
    spans.push_back({c, u, J});
    // From here frames are counted in the new take: the same packet starts at a different frame in
    // each recording.
    u = pos[best_k][best_j];
    v = best_j;
    c = best_k;
    t = run[best_k][best_j];
  }
  if (bounds[c] <= u) return std::nullopt;
  spans.push_back({c, u, bounds[c]});
  return spans;
}

namespace {

struct Merged {
  BackupPtr backup;
  vorlig_merge_report report{};
  std::vector<JoinRecord> records;
};

Result<Merged> merge_takes(const std::vector<std::shared_ptr<Take>>& takes) {
  std::vector<const vorlig_take*> objects;
  objects.reserve(takes.size());
  for (const auto& t : takes) objects.push_back(t->take);
  Merged m;
  vorlig_backup* raw = nullptr;
  vorlig_merge_join* joins = nullptr;
  std::uint64_t join_count = 0;
  const int status = vorlig_takes_merge(objects.data(), objects.size(), nullptr, &raw, &m.report, &joins, &join_count);
  // Owned before the status is looked at, so a backup handed out along with a failure is freed
  // too.
  m.backup.reset(raw);
  m.records.reserve(join_count);
  for (std::uint64_t i = 0; i < join_count; ++i) {
    m.records.push_back({joins[i].packet_index, joins[i].take_index, joins[i].start_frame});
  }
  vorlig_merge_joins_free(joins, nullptr);
  if (status != 0) {
    Po33Error e = status_error(status);
    const std::string packet = std::to_string(m.report.failing_packet);
    // A take index outside the list means that no take is to blame, so the message names the
    // packet alone.
    if (status == -15 && m.report.failing_take >= takes.size()) {
      e.detail = "packet " + packet + " was not read in any take";
    } else if (status == -15) {
      e.detail = "packet " + packet + " was read only in take " + std::to_string(m.report.failing_take) +
                 ", where its place in the backup could not be confirmed";
    } else {
      e.detail += " (packet " + packet + ", take " + std::to_string(m.report.failing_take) + ")";
    }
    return e;
  }
  if (!m.backup) return po33_error("internal", "merge succeeded without a backup");
  return m;
}

}  // namespace

Result<shell::Bytes> decode_take_blocking(WavRecording recording, const std::vector<std::uint32_t>& named,
                                          const std::shared_ptr<Store<Take>>& store, const std::atomic<bool>* stop) {
  const float* samples = recording.samples.data();
  const std::uint64_t count = recording.samples.size();
  const std::uint64_t frames = recording.frames;
  const std::uint32_t rate = recording.sample_rate;
  if (auto e = check_stereo_channels(samples, count)) return *e;
  if (named.size() > kMaxNamedTakes) return po33_error("internal", "too many takes named");
  // Frames are interleaved pairs; dividing count instead of doubling frames keeps the check from
  // overflowing.
  if (frames > 0 && frames > count / 2) return po33_error("internal", "PCM span exceeds the buffer");

  vorlig_decode_options options;
  vorlig_decode_options_init(&options);
  options.max_seconds = 360.0;
  stop_decode_when(options, stop);
  vorlig_take* raw = nullptr;
  vorlig_decode_report r{};
  const int status = vorlig_take_capture(samples, samples + 1, frames, 2, double(rate), &options, &raw, &r);
  if (!raw) {
    if (status != 0) return no_backup_error(status, r, samples, frames, rate);
    return po33_error("internal", "capture succeeded without a take");
  }
  // A take that did not read whole and shows a codec's or filter's traits says so beside the
  // kept take: another play the same way cannot fill it.
  std::optional<Po33Error> reason;
  // Has to run before the samples are let go below, since it reads them through the `samples`
  // pointer.
  if (status != 0) reason = recording_reason(r, samples, frames, rate);
  // The samples are not needed past the capture.
  recording.samples = {};
  const BackupDecodeReport capture_report = report_from(r, frames, rate);

  if (status == 0) {
    // The take alone carries the whole backup: answer it and keep nothing.
    Take alone(raw, frames, rate);
    std::uint64_t len = 0;
    const std::uint8_t* stream = vorlig_take_stream(raw, &len);
    if (!stream || len == 0) return po33_error("internal", "a validated take with no stream");
    vorlig_backup* b = nullptr;
    const int built = vorlig_backup_from_wire(stream, len, nullptr, &b, nullptr);
    BackupPtr backup(b);
    if (built != 0) return po33_error("body-invalid", vorlig_status_text(built));
    if (!backup) return po33_error("internal", "no backup returned");
    std::uint64_t body_len = 0;
    const std::uint8_t* body = vorlig_backup_body(backup.get(), &body_len);
    return write_decode_response(capture_report, inspect_backup(backup.get()), nullptr, body, body ? body_len : 0);
  }

  const Po33Error own = reason ? *reason : status_error(status);
  auto kept = std::make_shared<Take>(raw, frames, rate);
  std::vector<std::shared_ptr<Take>> list;
  std::optional<Po33Error> name_error;
  std::vector<std::shared_ptr<Take>> released;  // dropped after the lock
  std::uint32_t id = 0;
  {
    // Lookup, eviction and insertion share one lock. The references put in `list` keep the named
    // takes alive for the merge even if another request discards them meanwhile.
    std::lock_guard lock(store->mutex);
    for (std::size_t i = 0; i < named.size(); ++i) {
      const std::uint32_t n = named[i];
      if (std::find(named.begin(), named.begin() + std::ptrdiff_t(i), n) != named.begin() + std::ptrdiff_t(i)) {
        name_error = po33_error("internal", "take " + std::to_string(n) + " named twice");
        break;
      }
      auto it = store->items.find(n);
      if (it == store->items.end()) {
        name_error = po33_error("take-missing", "take " + std::to_string(n) + " is no longer kept");
        break;
      }
      list.push_back(it->second);
    }
    while (store->items.size() >= kMaxKeptTakes) {
      // The map is ordered by id, so the lowest id that the request does not name goes first.
      auto victim = std::find_if(store->items.begin(), store->items.end(), [&](const auto& e) {
        return std::find(named.begin(), named.end(), e.first) == named.end();
      });
      if (victim == store->items.end()) break;  // cannot happen with at most 3 names
      released.push_back(std::move(victim->second));
      store->items.erase(victim);
    }
    // Ids wrap from 0xFFFFFFFF to 1, so 0 is not handed out on wrapping. A take still sitting
    // under a reused id is moved to `released` below.
    id = store->last == 0xFFFFFFFFu ? 1 : store->last + 1;
    store->last = id;
    auto& slot = store->items[id];
    if (slot) released.push_back(std::move(slot));
    slot = kept;
    // The new take is stored even when a name was bad; it joins the merge list last, after the
    // named ones in request order.
    if (!name_error) list.push_back(kept);
  }
  released.clear();
  if (!name_error) {
    // Nothing to merge with: the take's own walk failure.
    if (named.empty()) name_error = own;
  } else {
    list.clear();
  }
  // From here on the new take is in the store, so each failure carries its id and the client can
  // name it in a later request.
  auto kept_error = [id](Po33Error e) {
    e.take = id;
    return e;
  };
  if (name_error) return kept_error(*name_error);
  for (const auto& t : list) {
    if (t->sample_rate != rate) {
      return kept_error(po33_error("take-format", "the takes were recorded at different sample rates"));
    }
  }
  auto merged = merge_takes(list);
  // A codec or filter reason found in this recording outranks the merge's own error, here and when
  // joining fails.
  if (!merged) return kept_error(reason ? *reason : merged.error());
  const std::uint64_t packets = vorlig_backup_packet_count(merged->backup.get());
  auto spans = join_takes(merged->records, packets, take_frame_bounds(list));
  if (!spans) {
    return kept_error(reason ? *reason
                             : po33_error("takes-incomplete",
                                          "the takes merge, but no recording joined from them carries every packet"));
  }

  // Packet and body counts come from the merge; the other fields still describe this request's
  // recording alone.
  BackupDecodeReport report = capture_report;
  report.packet_count = merged->report.packets_merged;
  report.body_bytes = merged->report.body_bytes;
  TakeMerge merge;
  merge.takes = named;
  merge.takes.push_back(id);
  merge.single_copy_packets = merged->report.single_copy_packets;
  merge.realignments = merged->report.realignments;
  // s.take is a position in `list`, and merge.takes has the same order: with 7 and 9 named and new
  // id 12, position 2 becomes 12. The merged takes stay in the store.
  for (const auto& s : *spans) merge.joined.push_back({merge.takes[s.take], s.start_frame, s.end_frame});
  std::uint64_t body_len = 0;
  const std::uint8_t* body = vorlig_backup_body(merged->backup.get(), &body_len);
  auto reply = write_decode_response(report, inspect_backup(merged->backup.get()), &merge, body, body ? body_len : 0);
  if (!reply) return kept_error(reply.error());
  return reply;
}

// Ids that are not kept are skipped without an error, so discarding twice does no harm; a
// malformed list is rejected before the store is touched.
void po33_discard_takes(shell::Request& req, Store<Take>& store) {
  std::string error;
  auto ids = shell::arg_u32_list(req, "ids", error);
  if (!ids) {
    req.resolver.reject_text(error);
    return;
  }
  std::vector<std::shared_ptr<Take>> released;
  {
    std::lock_guard lock(store.mutex);
    for (auto id : *ids) {
      if (auto t = take_store_remove(store.items, id)) released.push_back(std::move(t));
    }
  }
  // The last references go here, outside the lock.
  released.clear();
  req.resolver.resolve(shell::Json(nullptr));
}

}  // namespace kestrine::po33
