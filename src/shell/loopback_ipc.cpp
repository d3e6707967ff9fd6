// POST /ipc/<command>: the body as it comes (and its pace), the router request, and the
// reply back to a connection that may have waited for it.
#include <glib-unix.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shell/ipc_request.h"
#include "shell/loopback_impl.h"

namespace kestrine::shell {

using namespace loopback;
using Impl = LoopbackServer::Impl;

namespace {

// A raw reply from a file goes out in pieces of this size.
constexpr std::size_t kFilePiece = 1u << 20;

// A file body read piece by piece as it is sent: it never sits in memory whole. A file
// that ends early (or fails) ends the connection, so the client sees a body shorter than
// its Content-Length, never bytes that were not read.
MHD_Response* file_response(std::shared_ptr<const FileBody> file) {
  auto* held = new std::shared_ptr<const FileBody>(std::move(file));
  return MHD_create_response_from_callback(
      (*held)->size(), kFilePiece,
      [](void* v, std::uint64_t pos, char* buf, std::size_t max) -> ssize_t {
        const FileBody& f = **static_cast<std::shared_ptr<const FileBody>*>(v);
        if (pos >= f.size()) return MHD_CONTENT_READER_END_OF_STREAM;
        std::size_t want = std::size_t(std::min<std::uint64_t>(max, f.size() - pos));
        for (;;) {
          ssize_t n = ::pread(f.fd(), buf, want, off_t(pos));
          if (n > 0) return n;
          if (n < 0 && errno == EINTR) continue;
          return MHD_CONTENT_READER_END_WITH_ERROR;
        }
      },
      held, [](void* v) { delete static_cast<std::shared_ptr<const FileBody>*>(v); });
}

std::optional<std::string> command_from_path(std::string_view path) {
  path.remove_prefix(kIpcPrefix.size());
  // Exactly one decoding step; a name with a NUL or a malformed escape names nothing.
  char* decoded = g_uri_unescape_segment(path.data(), path.data() + path.size(), nullptr);
  if (!decoded) return std::nullopt;
  std::string out(decoded);
  g_free(decoded);
  return out;
}

}  // namespace

namespace loopback {

MHD_Response* owned(Bytes&& bytes) {
  auto* held = new Bytes(std::move(bytes));
  return MHD_create_response_from_buffer_with_free_callback_cls(
      held->size(), held->data(),
      [](void* v) {
        auto* b = static_cast<Bytes*>(v);
        release_body(std::move(*b));
        delete b;
      },
      held);
}

guint watch_peer(int fd, std::function<void(bool gone)> ended) {
  using Ended = std::function<void(bool)>;
  return g_unix_fd_add_full(
      G_PRIORITY_DEFAULT, fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](int fd, GIOCondition, gpointer data) -> gboolean {
        char byte;
        ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return G_SOURCE_CONTINUE;
        (*static_cast<Ended*>(data))(n <= 0);
        return G_SOURCE_REMOVE;
      },
      new Ended(std::move(ended)), [](gpointer data) { delete static_cast<Ended*>(data); });
}

void unwatch(guint& id) {
  if (id) g_source_remove(id);
  id = 0;
}

int connection_fd(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
  return info ? info->connect_fd : -1;
}

std::uint64_t bytes_received(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return 0;
  return len >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received ? info.tcpi_bytes_received
                                                                                            : 0;
}

}  // namespace loopback

// Once a body is a window old, every window must have brought it kBodyBytesPerWindow: a
// burst at the start does not pay for a trickle after it. A body that stopped is left to
// the idle time-out.
bool Impl::body_keeps_pace(Exchange& ex) const {
  const gint64 now = g_get_monotonic_time();
  const gint64 second = now / G_USEC_PER_SEC;
  if (ex.paced.empty() || ex.paced.back().first != second) ex.paced.emplace_back(second, ex.received);
  else ex.paced.back().second = ex.received;
  const gint64 window = limits.body_window_seconds;
  if (now - ex.began < window * G_USEC_PER_SEC) return true;
  // The count a window ago: the last second at or before it.
  const gint64 cutoff = second - window;
  while (ex.paced.size() > 1 && ex.paced[1].first <= cutoff) ex.paced.pop_front();
  return ex.received - ex.paced.front().second >= kBodyBytesPerWindow;
}

MHD_Result Impl::take_body(Exchange& ex, const char* data, std::size_t* size) {
  // Only IPC bodies get here, within their declared length (capped in begin).
  auto* d = reinterpret_cast<const std::uint8_t*>(data);
  ex.body.insert(ex.body.end(), d, d + *size);
  ex.received += *size;
  *size = 0;
  return body_keeps_pace(ex) ? MHD_YES : MHD_NO;
}

MHD_Result Impl::finish_ipc(MHD_Connection* c, std::string_view path, const ExchangePtr& ex) {
  auto command = command_from_path(path);
  if (!command) {
    std::string text = Json(command_not_found(path.substr(kIpcPrefix.size()))).dump();
    return send(c, MHD_HTTP_BAD_REQUEST, copied(text), "application/json");
  }

  std::vector<std::pair<std::string, std::string>> headers;
  MHD_get_connection_values_n(
      c, MHD_HEADER_KIND,
      [](void* out, MHD_ValueKind, const char* key, std::size_t key_size, const char* value, std::size_t value_size) {
        std::string lower(key, key_size);
        for (auto& ch : lower) ch = char(g_ascii_tolower(ch));
        // The key and the page's session cookie are the transport's; no command sees them.
        if (lower != "kestrine-invoke-key" && lower != "cookie") {
          static_cast<std::vector<std::pair<std::string, std::string>>*>(out)->emplace_back(
              std::move(lower), value ? std::string(value, value_size) : std::string());
        }
        return MHD_YES;
      },
      &headers);

  std::string_view ctype = header(c, "Content-Type");
  BuiltRequest built = make_ipc_request(std::move(*command), ctype, std::move(ex->body), std::move(headers));
  ex->body = Bytes();
  if (!built.request) return send(c, MHD_HTTP_BAD_REQUEST, copied(built.error_json), "application/json");
  Request req = std::move(*built.request);
  ex->client_gone = std::make_shared<std::atomic<bool>>(false);
  req.client_gone = ex->client_gone;

  std::weak_ptr<Exchange> weak = ex;
  Runtime* runtime = &shell.runtime();
  Impl* self = this;
  req.resolver = Resolver([weak, runtime, self](Reply reply) {
    runtime->run_on_main([weak, self, reply = std::move(reply)]() mutable {
      if (auto ex = weak.lock()) self->deliver(*ex, std::move(reply));
    });
  });
  ex->dispatched = true;
  shell.dispatch(std::move(req));
  if (ex->reply) {
    // Answered at once (a synchronous command).
    Reply reply = std::move(*ex->reply);
    ex->reply.reset();
    return send_reply(c, std::move(reply));
  }
  return wait_for_reply(c, *ex);
}

// Answered later: the connection waits, unread, and its client is watched meanwhile.
MHD_Result Impl::wait_for_reply(MHD_Connection* c, Exchange& ex) {
  MHD_suspend_connection(c);
  ex.suspended = true;
  waiting.insert(&ex);
  Exchange* raw = &ex;
  ex.watch = watch_peer(connection_fd(c), [this, raw](bool gone) {
    raw->watch = 0;
    if (!gone) return;
    raw->gone = true;
    raw->client_gone->store(true);
    deliver(*raw, Reply::error_text("the client left"));
  });
  return MHD_YES;
}

// The reply reaches its request: kept for the handler when it comes inside it, else the
// waiting connection is woken to send it.
void Impl::deliver(Exchange& ex, Reply reply) {
  if (!ex.conn || ex.reply) return;
  ex.reply = std::move(reply);
  if (!ex.suspended) return;
  ex.suspended = false;
  unwatch(ex.watch);
  waiting.erase(&ex);
  resume(ex.conn);
}

MHD_Result Impl::send_reply(MHD_Connection* c, Reply reply) {
  switch (reply.kind) {
    case Reply::Kind::json:
    case Reply::Kind::error:
      return send(c, reply.kind == Reply::Kind::json ? MHD_HTTP_OK : MHD_HTTP_BAD_REQUEST, copied(reply.json_text),
                  "application/json");
    case Reply::Kind::raw: {
      MHD_Response* r = reply.file ? file_response(std::move(reply.file)) : owned(std::move(reply.bytes));
      if (!r) return MHD_NO;
      for (const auto& [name, value] : reply.headers) MHD_add_response_header(r, name.c_str(), value.c_str());
      return send(c, MHD_HTTP_OK, r, "application/octet-stream");
    }
  }
  return MHD_NO;
}

}  // namespace kestrine::shell
