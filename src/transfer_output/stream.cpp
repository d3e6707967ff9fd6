#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>

#include "transfer_output/transfer_output.h"

namespace kestrine::transfer_output {

Rendered::Rendered(std::size_t max_bytes) : max_bytes_(max_bytes) {}

std::string Rendered::keep(std::shared_ptr<const Pcm> pcm) {
  std::lock_guard lock(mutex_);
  std::string token = "r" + std::to_string(next_++);
  entries_.emplace_back(token, std::move(pcm));
  auto bytes = [&] {
    std::size_t n = 0;
    for (const auto& [t, p] : entries_) n += p->samples.size() * sizeof(float);
    return n;
  };
  while (entries_.size() > 1 && (entries_.size() > kMaxEntries || bytes() > max_bytes_)) entries_.erase(entries_.begin());
  return token;
}

std::shared_ptr<const Pcm> Rendered::find(std::string_view token) const {
  std::lock_guard lock(mutex_);
  for (const auto& [t, p] : entries_) {
    if (t == token) return p;
  }
  return nullptr;
}

bool underflow_breaks(std::int64_t index, std::uint64_t total, bool all_written) {
  if (index >= 0) return static_cast<std::uint64_t>(index) < total;
  return !all_written;
}

bool StallWatch::sample(std::int64_t at_us, std::int64_t played_us) {
  if (played_us <= 0) return false;  // not yet started: the server's clock reads 0 until it does
  const std::int64_t started = at_us - played_us;
  start_ = have_ ? std::min(start_, started) : started;
  have_ = true;
  recent_.emplace_back(at_us, started);
  // The latest reading stays, and those within kSteadyUs before it.
  while (recent_.size() > 1 && recent_.front().first < at_us - kSteadyUs) recent_.pop_front();
  return true;
}

std::int64_t StallWatch::late_us() const {
  if (!have_) return 0;
  std::int64_t steady = recent_.back().second;
  for (const auto& [at, started] : recent_) steady = std::min(steady, started);
  return steady - start_;
}

bool StallWatch::stalled() const { return late_us() >= kHeardGapUs; }

std::string_view state_name(State s) {
  switch (s) {
    case State::playing: return "playing";
    case State::ended: return "ended";
    case State::stopped: return "stopped";
    case State::failed: return "failed";
  }
  return "failed";
}

struct Stream::Impl {
  std::shared_ptr<const Pcm> pcm;
  pa_sample_spec spec{};
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  std::uint64_t total = 0;    // bytes
  std::uint64_t written = 0;  // bytes
  bool draining = false;
  bool held = false;
  State state = State::playing;
  std::uint32_t underflows = 0;
  double played_at_end = 0;
  StallWatch watch;
  pa_operation* timing = nullptr;  // the clock reading asked for last

  ~Impl() {
    if (loop) pa_threaded_mainloop_stop(loop);
    if (timing) pa_operation_unref(timing);
    if (stream) {
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    if (context) {
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_threaded_mainloop_free(loop);
  }

  bool done() const { return state == State::ended || state == State::stopped || state == State::failed; }

  // Runs on the loop's thread.
  void feed(std::size_t wanted) {
    if (held || done() || !stream) return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(pcm->samples.data());
    while (wanted > 0 && written < total) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(wanted, total - written));
      if (pa_stream_write(stream, bytes + written, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        state = State::failed;
        return;
      }
      written += n;
      wanted -= n;
    }
    if (written >= total && !draining) {
      draining = true;
      // A transfer shorter than the buffer starts here; drain plays out what the server holds.
      if (pa_operation* op = pa_stream_drain(stream, &Impl::drained, this)) pa_operation_unref(op);
    }
  }

  static void on_context(pa_context* c, void* self) {
    (void)c;
    pa_threaded_mainloop_signal(static_cast<Impl*>(self)->loop, 0);
  }
  static void on_stream_state(pa_stream* s, void* p) {
    auto* self = static_cast<Impl*>(p);
    if (pa_stream_get_state(s) == PA_STREAM_FAILED && !self->done()) self->state = State::failed;
    pa_threaded_mainloop_signal(self->loop, 0);
  }
  static void on_write(pa_stream* s, std::size_t n, void* p) {
    (void)s;
    static_cast<Impl*>(p)->feed(n);
  }
  static void on_underflow(pa_stream* s, void* p) {
    auto* self = static_cast<Impl*>(p);
    if (self->done()) return;
    if (underflow_breaks(pa_stream_get_underflow_index(s), self->total, self->written >= self->total)) self->underflows++;
  }
  // The server's clock of the transfer at the time it read it, from the stream's own timing
  // (libpulse's own reading adds the request's travel, which a stalled server makes long).
  void take_sample() {
    if (state != State::playing || !stream) return;
    const pa_timing_info* t = pa_stream_get_timing_info(stream);
    if (!t || t->read_index_corrupt || t->read_index <= 0) return;
    const auto usec = [&](std::int64_t bytes) {
      return static_cast<std::int64_t>(pa_bytes_to_usec(static_cast<std::uint64_t>(std::max<std::int64_t>(bytes, 0)), &spec));
    };
    std::int64_t held = static_cast<std::int64_t>(t->sink_usec);
    // Once the transfer ran out the sink reads silence of it, and holds that after the end.
    if (!t->playing) held -= usec(t->since_underrun);
    if (held <= 0) {
      // Past the end the sink's clock tells nothing of when the end played; before it, the
      // output ran dry and the device plays nothing of the transfer until more comes.
      if (t->read_index >= static_cast<std::int64_t>(total)) return;
      held = 0;
    }
    watch.sample(static_cast<std::int64_t>(pa_timeval_load(&t->timestamp)), usec(t->read_index) - held);
  }
  void end(bool success) {
    if (state != State::playing) return;
    take_sample();
    // The device heard a gap the stream never saw, as when the server itself stalled.
    if (success && watch.stalled()) underflows++;
    state = success ? State::ended : State::failed;
    played_at_end = double(pcm->frames()) / pcm->rate;
  }

  static void on_timing(pa_stream* s, void* p) {
    (void)s;
    static_cast<Impl*>(p)->take_sample();
  }
  // Reads the server's clock often while the transfer plays, one reading asked at a time (a
  // stalled server answers them all at once when it resumes).
  static void on_tick(pa_mainloop_api* api, pa_time_event* e, const struct timeval* tv, void* p) {
    (void)api;
    (void)tv;
    auto* self = static_cast<Impl*>(p);
    if (self->done()) return;
    if (self->timing && pa_operation_get_state(self->timing) != PA_OPERATION_RUNNING) {
      pa_operation_unref(self->timing);
      self->timing = nullptr;
    }
    if (!self->timing && self->stream) self->timing = pa_stream_update_timing_info(self->stream, nullptr, nullptr);
    pa_context_rttime_restart(self->context, e, pa_rtclock_now() + kTimingEveryUs);
  }
  static void drained(pa_stream* s, int success, void* p) {
    auto* self = static_cast<Impl*>(p);
    // The end is judged on a reading the server takes now, not one up to a second old.
    pa_operation* op = success ? pa_stream_update_timing_info(s, &Impl::timed_end, self) : nullptr;
    if (op) {
      pa_operation_unref(op);
      return;
    }
    self->end(success);
    pa_threaded_mainloop_signal(self->loop, 0);
  }
  static void timed_end(pa_stream* s, int success, void* p) {
    (void)s;
    (void)success;
    auto* self = static_cast<Impl*>(p);
    self->end(true);
    pa_threaded_mainloop_signal(self->loop, 0);
  }
  static void on_done(pa_stream* s, int success, void* p) {
    (void)s;
    (void)success;
    pa_threaded_mainloop_signal(static_cast<Impl*>(p)->loop, 0);
  }

  // Waits on the loop for an operation (lock held).
  void wait(pa_operation* op) {
    if (!op) return;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop);
    pa_operation_unref(op);
  }
};

Stream::Stream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Stream::~Stream() {
  if (impl_->loop) stop();
}

std::unique_ptr<Stream> Stream::open(std::shared_ptr<const Pcm> pcm, std::string& error, std::uint32_t buffer_ms) {
  auto impl = std::make_unique<Impl>();
  impl->pcm = std::move(pcm);
  impl->spec = {PA_SAMPLE_FLOAT32LE, impl->pcm->rate, static_cast<std::uint8_t>(impl->pcm->channels)};
  if (!pa_sample_spec_valid(&impl->spec) || impl->pcm->frames() == 0) {
    error = "the transfer has no sound the output can play";
    return nullptr;
  }
  impl->total = impl->pcm->frames() * impl->pcm->channels * sizeof(float);
  impl->loop = pa_threaded_mainloop_new();
  if (!impl->loop) {
    error = "no sound server loop";
    return nullptr;
  }
  pa_proplist* props = pa_proplist_new();
  pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Kestrine");
  pa_proplist_sets(props, PA_PROP_MEDIA_ROLE, "music");
  impl->context = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(impl->loop), "Kestrine", props);
  pa_proplist_free(props);
  if (!impl->context) {
    error = "no sound server context";
    return nullptr;
  }
  pa_context_set_state_callback(impl->context, &Impl::on_context, impl.get());
  if (pa_context_connect(impl->context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    error = std::string("no sound server answered: ") + pa_strerror(pa_context_errno(impl->context));
    return nullptr;
  }
  if (pa_threaded_mainloop_start(impl->loop) < 0) {
    error = "the sound server loop did not start";
    return nullptr;
  }
  pa_threaded_mainloop_lock(impl->loop);
  for (;;) {
    const pa_context_state_t s = pa_context_get_state(impl->context);
    if (s == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(s)) {
      error = std::string("no sound server answered: ") + pa_strerror(pa_context_errno(impl->context));
      pa_threaded_mainloop_unlock(impl->loop);
      return nullptr;
    }
    pa_threaded_mainloop_wait(impl->loop);
  }
  impl->stream = pa_stream_new(impl->context, "Transfer", &impl->spec, nullptr);
  bool ok = impl->stream != nullptr;
  if (ok) {
    pa_stream_set_state_callback(impl->stream, &Impl::on_stream_state, impl.get());
    pa_stream_set_write_callback(impl->stream, &Impl::on_write, impl.get());
    pa_stream_set_underflow_callback(impl->stream, &Impl::on_underflow, impl.get());
    pa_stream_set_latency_update_callback(impl->stream, &Impl::on_timing, impl.get());
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(pa_usec_t(buffer_ms) * 1000, &impl->spec));
    attr.prebuf = static_cast<std::uint32_t>(-1);  // playback starts (and restarts) with a full buffer
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // Timing without interpolation, kept: the position the page shows is what the server last
    // read back, never libpulse's guess between readings, which runs on while the stream waits
    // to first play and while the server is stalled; a page polling five times a second needs
    // no smoother clock. (The stall rule reads the server's readings either way.)
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_AUTO_TIMING_UPDATE);
    ok = pa_stream_connect_playback(impl->stream, nullptr, &attr, flags, nullptr, nullptr) == 0;
    while (ok) {
      const pa_stream_state_t s = pa_stream_get_state(impl->stream);
      if (s == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(s)) ok = false;
      else pa_threaded_mainloop_wait(impl->loop);
    }
  }
  if (ok) pa_context_rttime_new(impl->context, pa_rtclock_now() + kTimingEveryUs, &Impl::on_tick, impl.get());
  if (!ok) error = std::string("the sound server refused the transfer's stream: ") + pa_strerror(pa_context_errno(impl->context));
  pa_threaded_mainloop_unlock(impl->loop);
  if (!ok) return nullptr;
  return std::unique_ptr<Stream>(new Stream(std::move(impl)));
}

void Stream::stop() {
  Impl& m = *impl_;
  pa_threaded_mainloop_lock(m.loop);
  if (!m.done()) {
    m.state = State::stopped;
    m.wait(pa_stream_cork(m.stream, 1, &Impl::on_done, &m));
    m.wait(pa_stream_flush(m.stream, &Impl::on_done, &m));
  }
  pa_threaded_mainloop_unlock(m.loop);
}

void Stream::hold_feed(bool held) {
  Impl& m = *impl_;
  pa_threaded_mainloop_lock(m.loop);
  m.held = held;
  if (!held && m.stream) {
    const std::size_t n = pa_stream_writable_size(m.stream);
    if (n != static_cast<std::size_t>(-1) && n > 0) m.feed(n);
  }
  pa_threaded_mainloop_unlock(m.loop);
}

Status Stream::status() const {
  Impl& m = *impl_;
  pa_threaded_mainloop_lock(m.loop);
  Status s;
  s.state = m.state;
  s.underflows = m.underflows;
  s.duration_s = double(m.pcm->frames()) / m.pcm->rate;
  pa_usec_t usec = 0;
  if (m.state == State::ended) {
    s.position_s = m.played_at_end;
  } else if (m.stream && pa_stream_get_time(m.stream, &usec) == 0) {
    s.position_s = std::min(s.duration_s, double(usec) / 1e6);
  }
  pa_threaded_mainloop_unlock(m.loop);
  return s;
}

}  // namespace kestrine::transfer_output
