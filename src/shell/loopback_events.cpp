// GET /events: native events as server-sent events. Each event is numbered; a stream that
// comes back (an EventSource after a close) names the last one it saw and gets the recent
// ones after it. Streams are bounded: the text queued for one, how long one may leave it
// unread, and how many are open at once.
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "shell/events.h"
#include "shell/loopback_impl.h"

namespace kestrine::shell {

using namespace loopback;
using Impl = LoopbackServer::Impl;

namespace {

// The recent events kept for streams that come back: enough for a reconnect's pause at a
// heavy rate, and for every event at the page's usual one.
constexpr std::size_t kRecentBytes = 4u << 20;
constexpr std::size_t kRecentEvents = 4096;
// A stream's first words: how soon to come back after a close (ms), and the last event
// so far, so that a stream closed before its first event still comes back from there.
std::string stream_start(std::uint64_t last) { return "retry: 1000\nid: " + std::to_string(last) + "\n: connected\n\n"; }

}  // namespace

void Impl::start_events() {
  listener = shell.events().listen([this](const std::string& name, const std::string& payload) { publish(name, payload); });
}

void Impl::stop_events() {
  if (listener) shell.events().unlisten(listener);
  listener = 0;
}

// Each event is made into text once, kept among the recent ones, and queued on every
// open stream.
void Impl::publish(const std::string& name, const std::string& payload) {
  const std::uint64_t id = next_event++;
  std::string text = "id: " + std::to_string(id) + "\nevent: " + name + "\ndata: " + payload + "\n\n";
  for (auto& s : std::vector<std::shared_ptr<Stream>>(streams)) {
    if (s->open) push(*s, text);
  }
  recent_bytes += text.size();
  recent.emplace_back(id, std::move(text));
  while (recent.size() > kRecentEvents || (recent.size() > 1 && recent_bytes > kRecentBytes)) {
    recent_bytes -= recent.front().second.size();
    recent.pop_front();
  }
}

void Impl::push(Stream& s, std::string_view text) {
  // One event always fits; more than the cap waiting means the client does not read.
  if (!s.queued.empty() && s.queued.size() + text.size() > limits.stream_queue_bytes) {
    close_stream(s);
    return;
  }
  if (s.queued.empty()) s.unread_since = g_get_monotonic_time();
  s.queued += text;
  wake(s);
}

// The stream hands queued event text to the connection; with nothing queued it waits
// (suspended, its client watched) until an event or a ping wakes it.
ssize_t Impl::read_stream(Stream& s, char* buf, std::size_t max) {
  if (!s.open) return MHD_CONTENT_READER_END_WITH_ERROR;
  if (s.queued.empty()) {
    MHD_suspend_connection(s.conn);
    s.suspended = true;
    Stream* raw = &s;
    s.watch = watch_peer(s.fd, [raw](bool gone) {
      raw->watch = 0;
      if (!gone) return;
      raw->open = false;
      raw->server->wake(*raw);
    });
    return 0;
  }
  std::size_t n = std::min(max, s.queued.size());
  std::memcpy(buf, s.queued.data(), n);
  s.queued.erase(0, n);
  s.unread_since = s.queued.empty() ? 0 : g_get_monotonic_time();
  return ssize_t(n);
}

void Impl::wake(Stream& s) {
  if (!s.suspended) return;
  s.suspended = false;
  unwatch(s.watch);
  resume(s.conn);
}

// Ends a stream now, whether it waits for events or for its client to take bytes (then
// the daemon finds its socket shut).
void Impl::close_stream(Stream& s) {
  if (!s.open) return;
  s.open = false;
  s.queued.clear();
  if (s.fd >= 0) ::shutdown(s.fd, SHUT_RDWR);
  wake(s);
}

MHD_Result Impl::handle_events(MHD_Connection* c) {
  // The page's stream rides on its cookie; tools that hold the key may listen too.
  if (!session_ok(c) && !key_ok(c)) return send_text(c, MHD_HTTP_UNAUTHORIZED, "no session");
  // Few at once: the one that has left bytes unread longest gives way, else the oldest.
  while (!streams.empty() && streams.size() >= limits.streams) {
    auto victim = streams.begin();
    for (auto it = streams.begin(); it != streams.end(); ++it) {
      const gint64 a = (*it)->unread_since, b = (*victim)->unread_since;
      if (a && (!b || a < b)) victim = it;
    }
    auto gone = *victim;
    close_stream(*gone);
    // It leaves the list now; the daemon lets its connection go on its next run.
    end_stream(gone.get());
  }
  auto stream = std::make_shared<Stream>();
  stream->server = this;
  stream->conn = c;
  stream->fd = connection_fd(c);
  stream->queued = stream_start(next_event - 1);
  stream->unread_since = g_get_monotonic_time();
  // A stream that comes back gets the events it missed that are still kept.
  std::string_view last = header(c, "Last-Event-ID");
  std::uint64_t seen = 0;
  if (!last.empty() && std::from_chars(last.data(), last.data() + last.size(), seen).ec == std::errc() &&
      seen < next_event) {
    auto from = std::upper_bound(recent.begin(), recent.end(), seen,
                                 [](std::uint64_t id, const auto& e) { return id < e.first; });
    for (; from != recent.end(); ++from) stream->queued += from->second;
  }
  auto* held = new std::shared_ptr<Stream>(stream);
  MHD_Response* r = MHD_create_response_from_callback(
      MHD_SIZE_UNKNOWN, 16 * 1024,
      [](void* v, std::uint64_t, char* buf, std::size_t max) {
        Stream& s = **static_cast<std::shared_ptr<Stream>*>(v);
        return s.server->read_stream(s, buf, max);
      },
      held,
      [](void* v) {
        auto* held = static_cast<std::shared_ptr<Stream>*>(v);
        (*held)->server->end_stream(held->get());
        delete held;
      });
  if (!r) {
    delete held;
    return MHD_NO;
  }
  MHD_add_response_header(r, "Cache-Control", "no-store");
  streams.push_back(stream);
  return send(c, MHD_HTTP_OK, r, "text/event-stream");
}

// The stream is done: no more events go to it.
void Impl::end_stream(Stream* s) {
  auto it = std::find_if(streams.begin(), streams.end(), [s](const auto& p) { return p.get() == s; });
  if (it == streams.end()) return;
  s->open = false;
  unwatch(s->watch);
  streams.erase(it);
}

void Impl::keepalive() {
  // A comment line now and then finds streams whose reader went away.
  for (auto& s : std::vector<std::shared_ptr<Stream>>(streams)) {
    if (s->open) push(*s, ": ping\n\n");
  }
}

// A stream whose client has taken none of its queued text for the limit is let go (as
// nginx's send_timeout).
void Impl::tick_streams(gint64 now) {
  for (auto& s : std::vector<std::shared_ptr<Stream>>(streams)) {
    if (s->open && s->unread_since && !s->queued.empty() &&
        now - s->unread_since >= gint64(limits.unread_seconds) * G_USEC_PER_SEC) {
      close_stream(*s);
    }
  }
}

}  // namespace kestrine::shell
