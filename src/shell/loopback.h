// Transport B: the shell served over loopback HTTP on 127.0.0.1 (libmicrohttpd, run on
// the main context). A thin adapter: it checks the Host header, the invoke key and the
// body size, turns each POST /ipc/<name> into a router request and the reply back, serves
// the embedded assets behind a one-time launch token, and streams native events as
// server-sent events at /events. The library keeps the connections: keep-alive and
// pipelining, the time-out of idle and stalled ones, and a limit on how many are open; this
// adds a deadline for each request's head, a pace for bodies, and a flag on each request
// that is set when its client has gone.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "shell/builder.h"

namespace kestrine::shell {

// Large enough for the largest PO-33 backup recording (276,545,536 bytes) with room
// for its request framing; anything above is refused before it is read.
inline constexpr std::uint64_t kMaxBodyBytes = 276'545'536ull + 1'048'576ull;

inline constexpr std::string_view kInvokeKeyHeader = "Kestrine-Invoke-Key";

// The longest request line taken (method, target and version); a longer one is answered
// 414 from what has arrived, before anything reads it.
inline constexpr std::size_t kMaxRequestLine = 32 * 1024;

struct LoopbackOptions {
  std::uint16_t port = 0;  // 0: a free port chosen by the system
  std::uint64_t max_body = kMaxBodyBytes;
  // How long a connection may stay silent (between requests, or inside one) before it is
  // closed.
  unsigned idle_seconds = 60;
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
