// The loopback transport's inside, shared by its files (see loopback.h); nothing else
// includes it.
#pragma once

#include <glib.h>
#include <microhttpd.h>
#include <sys/socket.h>

#include <atomic>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "shell/loopback.h"

namespace kestrine::shell {

namespace loopback {

constexpr std::string_view kIpcPrefix = "/ipc/";
constexpr std::string_view kEventsPath = "/events";
constexpr std::string_view kBootstrapPath = "/__kestrine/bootstrap.js";
constexpr const char* kText = "text/plain; charset=utf-8";

std::string_view header(MHD_Connection* c, const char* name);
std::string random_hex(std::size_t n);
MHD_Response* copied(std::string_view text);
// A body handed over without a copy; let go through release_body once sent.
MHD_Response* owned(Bytes&& bytes);
MHD_Result send(MHD_Connection* c, unsigned status, MHD_Response* r, const char* type = nullptr);
MHD_Result send_text(MHD_Connection* c, unsigned status, std::string_view text);
// A refusal decided from the request line and headers: the body, if one is coming, is
// never read, so the connection ends with the answer.
MHD_Result refuse(MHD_Connection* c, unsigned status, std::string_view text);

// Watches a suspended connection's socket (the server does not read it meanwhile). The
// watch ends by itself when the client has closed it, `ended(true)`, or has sent more (a
// next request, read after this answer), `ended(false)`.
guint watch_peer(int fd, std::function<void(bool gone)> ended);
void unwatch(guint& id);
int connection_fd(MHD_Connection* c);
// Bytes the socket has received from its client so far (0 when the system cannot say).
std::uint64_t bytes_received(int fd);

}  // namespace loopback

struct LoopbackServer::Impl {
  Shell& shell;
  LoopbackOptions options;
  LoopbackLimits limits;
  MHD_Daemon* daemon = nullptr;
  GSource* source = nullptr;  // runs the daemon on the main context
  std::uint16_t port = 0;
  std::string launch_token;  // emptied once used
  std::string session;       // cookie value, set when the launch token is used
  // Gzip copies of the stored assets, made on first request (main context only).
  std::unordered_map<const AssetEntry*, GBytes*> gzipped;
  std::string cookie_name;
  guint keepalive_source = 0;
  guint ticks = 0;  // once a second: deadlines
  bool stopping = false;
  bool resumed = false;  // a connection was resumed since the daemon last ran

  // ---- one request (loopback_ipc.cpp) ----
  // One request, from its request line to its end; a reply that comes later finds it
  // through a weak reference, and finds it ended when its client has gone.
  struct Exchange {
    MHD_Connection* conn = nullptr;  // null once the request has ended
    std::size_t target_length = 0;   // the request target as sent
    bool started = false;            // the handler has seen the headers
    bool dispatched = false;
    bool suspended = false;
    bool gone = false;  // the client left while the reply was pending
    std::optional<Reply> reply;
    Bytes body;
    guint watch = 0;
    gint64 began = 0;            // when the headers were in (monotonic, µs)
    std::uint64_t received = 0;  // body bytes so far
    // The body's count at the end of each recent second, oldest first (its pace).
    std::deque<std::pair<gint64, std::uint64_t>> paced;
    // Set when the client has gone: the command's work looks at it and stops.
    std::shared_ptr<std::atomic<bool>> client_gone;
  };
  using ExchangePtr = std::shared_ptr<Exchange>;
  std::unordered_set<Exchange*> waiting;  // suspended for a reply

  // ---- event streams (loopback_events.cpp) ----
  struct Stream {
    Impl* server = nullptr;
    MHD_Connection* conn = nullptr;
    int fd = -1;
    std::string queued;  // event text not yet handed to the connection
    gint64 unread_since = 0;  // when queued text last waited with none taken; 0 when empty
    bool open = true;
    bool suspended = false;
    guint watch = 0;
  };
  std::vector<std::shared_ptr<Stream>> streams;  // oldest first
  // Recent events, kept so that a stream that comes back names the last one it saw
  // (Last-Event-ID) and gets those after it.
  std::deque<std::pair<std::uint64_t, std::string>> recent;
  std::size_t recent_bytes = 0;
  std::uint64_t next_event = 1;
  std::uint64_t listener = 0;

  // ---- connections (loopback_connections.cpp) ----
  // A connection accepted but not yet handed to the daemon: its first head is screened as
  // it arrives (peeked, so the daemon reads the same bytes).
  struct Slot {
    enum class Kind { listener, pending, lingering };
    Kind kind = Kind::listener;
    int fd = -1;
    bool dead = false;
  };
  struct Pending : Slot {
    sockaddr_storage addr{};
    socklen_t addr_len = 0;
    gint64 accepted = 0, first_byte = 0, last_byte = 0;
    std::size_t seen = 0;
  };
  // A refused connection: its answer is out and its write side shut; what the client still
  // sends is read and dropped for a moment, so the answer is not lost to a reset.
  struct Lingering : Slot {
    gint64 until = 0;
    std::size_t drained = 0;
  };
  int listen_fd = -1;
  int front = -1;  // epoll set of the listening socket, pending and lingering connections
  guint front_source = 0;
  Slot listen_slot;
  bool listening = false;
  std::list<Pending> pending;  // oldest first
  std::list<Lingering> lingering;
  std::vector<char> peek_buffer;
  unsigned max_connections = 0;
  unsigned live_pending = 0;        // pending connections not yet closed or handed over
  gint64 handing_first_byte = 0;    // the first byte of the head being handed over

  // Each connection the daemon holds, with its head clock (see LoopbackLimits). A
  // request's first byte is seen as a rise of the socket's received count after the
  // previous request ended, at the next tick; the request line's arrival starts the clock
  // at the latest.
  struct Conn {
    int fd = -1;
    bool in_head = true;      // waiting for, or reading, a request line and headers
    bool dropped = false;     // shut to make room; the daemon lets it go
    unsigned requests = 0;    // heads seen; the first was screened before the daemon read it
    std::uint64_t seen = 0;   // the socket's received bytes when the previous request ended
    gint64 head_since = 0;    // when this request's first byte was seen; 0 before
    gint64 waiting_since = 0; // when it began waiting for this head
  };
  std::unordered_set<Conn*> conns;

  Impl(Shell& s, LoopbackOptions o) : shell(s), options(o), limits(o.limits) {}
  ~Impl();

  // loopback.cpp: the adapter.
  void run();
  void resume(MHD_Connection* c);
  static Conn* conn_of(MHD_Connection* c);
  MHD_Result answer(MHD_Connection* c, const char* url, const char* method, const char* version, const char* data,
                    std::size_t* size, const ExchangePtr& ex);
  void tick();

  // loopback_connections.cpp
  void open_front(int fd);
  void close_front();
  void on_front();
  void accept_new();
  bool make_room();
  void set_listening(bool on);
  void on_pending(Pending& p, bool peer_done);
  void hand_over(Pending& p);
  void refuse_pending(Pending& p, unsigned status, std::string_view reason);
  void drain(Lingering& l);
  void close_slot(Slot& s);
  void sweep();
  void tick_connections(gint64 now);
  unsigned open_connections() const { return unsigned(live_pending + conns.size()); }

  // loopback_screen.cpp: refusals from a parsed head.
  bool host_ok(MHD_Connection* c) const;
  bool key_ok(MHD_Connection* c) const;
  bool session_ok(MHD_Connection* c) const;
  MHD_Result begin(MHD_Connection* c, std::string_view path, std::string_view method, std::string_view version,
                   Exchange& ex);

  // loopback_ipc.cpp
  bool body_keeps_pace(Exchange& ex) const;
  MHD_Result take_body(Exchange& ex, const char* data, std::size_t* size);
  MHD_Result finish_ipc(MHD_Connection* c, std::string_view path, const ExchangePtr& ex);
  MHD_Result wait_for_reply(MHD_Connection* c, Exchange& ex);
  MHD_Result send_reply(MHD_Connection* c, Reply reply);
  void deliver(Exchange& ex, Reply reply);

  // loopback_events.cpp
  void start_events();
  void stop_events();
  MHD_Result handle_events(MHD_Connection* c);
  ssize_t read_stream(Stream& s, char* buf, std::size_t max);
  void publish(const std::string& name, const std::string& payload);
  void push(Stream& s, std::string_view text);
  void close_stream(Stream& s);
  void wake(Stream& s);
  void end_stream(Stream* s);
  void keepalive();
  void tick_streams(gint64 now);

  // loopback_assets.cpp
  MHD_Result handle_bootstrap(MHD_Connection* c);
  MHD_Result handle_asset(MHD_Connection* c, std::string_view path);
  MHD_Response* compressed(MHD_Connection* c, const AssetEntry& entry);
};

}  // namespace kestrine::shell
