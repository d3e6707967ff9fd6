// Transport B: the shell served over loopback HTTP on 127.0.0.1 (libmicrohttpd, run on
// the main context). A thin adapter: it checks the Host header, the invoke key and the
// body size, turns each POST /ipc/<name> into a router request and the reply back, serves
// the embedded assets behind a one-time launch token, and streams native events as
// server-sent events at /events. The library keeps the connections once their first head
// is in: keep-alive and pipelining, the time-out of idle and stalled ones. This accepts
// them itself and screens each first head before the library reads it, keeps a limit on
// connections (the oldest still waiting for its head gives way to a new one), a deadline
// for each request's head, a pace for bodies, bounds on event streams, and a flag on each
// request that is set when its client has gone.
// Files: loopback.cpp (the adapter), loopback_connections.cpp (accepting, the limit, the
// head clock), loopback_screen*.cpp (screening and refusals), loopback_ipc.cpp,
// loopback_events.cpp and loopback_assets.cpp.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "shell/builder.h"
#include "shell/loopback_screen.h"

namespace kestrine::shell {

// Large enough for the largest PO-33 backup recording (276,545,536 bytes) with room
// for its request framing; anything above is refused before it is read.
inline constexpr std::uint64_t kMaxBodyBytes = 276'545'536ull + 1'048'576ull;

inline constexpr std::string_view kInvokeKeyHeader = "Kestrine-Invoke-Key";

// The bounds that keep one local program from holding the page up or the process growing.
// Test builds may shorten them (KESTRINE_TEST_SERVE_LIMITS); a release build keeps these.
struct LoopbackLimits {
  // Open connections at most (also kept below the descriptor limit).
  unsigned connections = 1000;
  // A request's head must be in this long after its first byte.
  unsigned head_seconds = 60;
  // Once a body is this old, each such span must bring it kBodyBytesPerWindow at least.
  unsigned body_window_seconds = 60;
  // An event stream that has left bytes unread this long is closed.
  unsigned unread_seconds = 60;
  // Event streams open at once (the page needs one per tab); past it the one that has
  // left bytes unread longest, else the oldest, is closed.
  unsigned streams = 16;
  // Event text queued for one stream at most; a stream that would pass it is closed.
  std::size_t stream_queue_bytes = 1 << 20;
};
inline constexpr std::uint64_t kBodyBytesPerWindow = 1024;

struct LoopbackOptions {
  std::uint16_t port = 0;  // 0: a free port chosen by the system
  std::uint64_t max_body = kMaxBodyBytes;
  // How long a connection may stay silent (between requests, or inside one) before it is
  // closed.
  unsigned idle_seconds = 60;
  LoopbackLimits limits = {};
};

// Where served HTML gets its bootstrap script: right after the opening <head> tag,
// else at the very start.
std::size_t bootstrap_insert_offset(std::string_view html);

class LoopbackServer {
 public:
  LoopbackServer(Shell& shell, LoopbackOptions options);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // Binds 127.0.0.1 and starts serving on the main context; throws std::runtime_error
  // with the system's reason when the address cannot be bound.
  void start();
  std::uint16_t port() const;
  // "http://127.0.0.1:PORT/?launch=TOKEN"
  std::string launch_url() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrine::shell
