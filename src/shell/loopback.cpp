#include "shell/loopback.h"

#include "shell/ipc_request.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <linux/tcp.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>

namespace kestrine::shell {

namespace {

constexpr std::string_view kIpcPrefix = "/ipc/";
constexpr std::string_view kEventsPath = "/events";
constexpr std::string_view kBootstrapPath = "/__kestrine/bootstrap.js";
constexpr std::string_view kBootstrapTag = "<script src=\"/__kestrine/bootstrap.js\"></script>";
constexpr unsigned kKeepAliveSeconds = 15;
constexpr const char* kText = "text/plain; charset=utf-8";

// Header fields past this many bytes (names, values and their framing) are answered 431.
constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// Each connection's own memory: the request line and headers must fit in it whole to be
// looked at (and answered with our 414 or 431 texts); the rest is the read and write buffer.
constexpr std::size_t kConnectionMemory = 256 * 1024;
constexpr std::size_t kReadGrowth = 16 * 1024;
// Descriptors the rest of the program keeps for its own files: connections stop being
// accepted (they wait in the kernel's queue) before the process runs out.
constexpr rlim_t kDescriptorsKept = 64;
// A raw reply from a file goes out in pieces of this size.
constexpr std::size_t kFilePiece = 1u << 20;
// A request's line and headers must all be in this long after its first byte, however
// slowly they come (the idle time-out restarts with every byte, so a trickle would hold the
// connection for ever).
constexpr gint64 kHeadSeconds = 60;
// Once a body has taken this long it must have come at kBodyBytesPerSecond on average.
constexpr gint64 kBodyGraceSeconds = 60;
constexpr std::uint64_t kBodyBytesPerSecond = 1024;
// Every page and asset answer: no other site may show them in a frame.
constexpr std::string_view kNoFraming = "frame-ancestors 'none'";

std::string random_hex(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  os_random(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (auto b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string_view header(MHD_Connection* c, const char* name) {
  const char* v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
  return v ? std::string_view(v) : std::string_view();
}

// The value of one cookie of the request, or empty.
std::string cookie_value(MHD_Connection* c, std::string_view name) {
  std::string_view all = header(c, "Cookie");
  while (!all.empty()) {
    auto semi = all.find(';');
    std::string_view part = all.substr(0, semi);
    all = semi == std::string_view::npos ? std::string_view() : all.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=') {
      return std::string(part.substr(name.size() + 1));
    }
  }
  return {};
}

bool ieq_prefix(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// ---- responses ----------------------------------------------------------------------

MHD_Response* copied(std::string_view text) {
  return MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
}

// A body handed over without a copy; let go through release_body once sent.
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

MHD_Result send(MHD_Connection* c, unsigned status, MHD_Response* r, const char* type = nullptr) {
  if (!r) return MHD_NO;
  if (type) MHD_add_response_header(r, "Content-Type", type);
  MHD_Result ok = MHD_queue_response(c, status, r);
  MHD_destroy_response(r);
  return ok;
}

MHD_Result send_text(MHD_Connection* c, unsigned status, std::string_view text) {
  return send(c, status, copied(text), kText);
}

// A refusal decided from the request line and headers: the body, if one is coming, is
// never read, so the connection ends with the answer.
MHD_Result refuse(MHD_Connection* c, unsigned status, std::string_view text) {
  MHD_Response* r = copied(text);
  MHD_add_response_header(r, "Connection", "close");
  return send(c, status, r, kText);
}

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

// Whether an Accept-Encoding header takes `coding` (a listed token without q=0).
bool accepts_coding(std::string_view header, std::string_view coding) {
  std::string_view rest = header;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    std::size_t semi = item.find(';');
    std::string_view name = item.substr(0, semi);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.size() != coding.size() || g_ascii_strncasecmp(name.data(), coding.data(), coding.size()) != 0) continue;
    if (semi == std::string_view::npos) return true;
    std::string params(item.substr(semi + 1));
    const char* q = std::strstr(params.c_str(), "q=");
    return !q || g_ascii_strtod(q + 2, nullptr) > 0;
  }
  return false;
}

GBytes* gzip_bytes(const std::vector<std::uint8_t>& raw) {
  GZlibCompressor* z = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 6);
  GOutputStream* mem = g_memory_output_stream_new_resizable();
  GOutputStream* out = g_converter_output_stream_new(mem, G_CONVERTER(z));
  gsize written = 0;
  bool ok = g_output_stream_write_all(out, raw.data(), raw.size(), &written, nullptr, nullptr) &&
            g_output_stream_close(out, nullptr, nullptr);
  GBytes* bytes = ok ? g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(mem)) : nullptr;
  g_object_unref(out);
  g_object_unref(mem);
  g_object_unref(z);
  return bytes;
}

// No other site may show a page or asset in a frame: the page's own policy gains
// frame-ancestors, other answers get that directive alone, and older browsers read
// X-Frame-Options.
void forbid_framing(MHD_Response* r, const std::string& page_policy = {}) {
  std::string policy = page_policy.empty() ? std::string(kNoFraming) : page_policy + "; " + std::string(kNoFraming);
  MHD_add_response_header(r, "Content-Security-Policy", policy.c_str());
  MHD_add_response_header(r, "X-Frame-Options", "DENY");
}

// Files under /assets/ carry their content's hash in their names, so a browser may keep
// them: a reload then reuses them (and the code it compiled from them) without asking.
void mark_cacheable(MHD_Response* r, std::string_view key) {
  if (key.rfind("/assets/", 0) == 0) {
    MHD_add_response_header(r, "Cache-Control", "private, max-age=31536000, immutable");
  }
}

// Watches a suspended connection's socket (the server does not read it meanwhile). The
// watch ends by itself when the client has closed it, `ended(true)`, or has sent more (a
// next request, read after this answer), `ended(false)`.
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

// Bytes the socket has received from its client so far (0 when the system cannot say).
std::uint64_t bytes_received(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return 0;
  return len >= offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received ? info.tcpi_bytes_received
                                                                                            : 0;
}

bool has_control_or_space(std::string_view v) {
  return std::any_of(v.begin(), v.end(), [](char ch) { return std::uint8_t(ch) <= 0x20 || ch == 0x7f; });
}

// kept: libmicrohttpd 0.9.75 hands a header's value cut at its first NUL byte (values are C
// strings) and says nothing of the rest, so `Host: 127.0.0.1:PORT<NUL>evil` would read as a
// good Host; and it joins a value continued on the next line (obs-fold) without a space, in
// memory of its own. Its values otherwise point into the request's head as received, header
// after header, so either shows: a value outside the head, or a gap between the value's end
// and the next field's name (or the head's end) longer than the line break. Goes when the
// library refuses a NUL and a folded line in a field itself.
bool value_altered(MHD_Connection* c, const char* method, const char* value, std::size_t size) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
  if (!info || !method) return false;
  const char* end = value + size;
  const char* head_end = method + info->header_size;
  if (value < method || end > head_end) return true;
  struct Next {
    const char* after;
    const char* nearest;
  } next{end, head_end};
  MHD_get_connection_values_n(
      c, MHD_HEADER_KIND,
      [](void* n, MHD_ValueKind, const char* key, std::size_t, const char*, std::size_t) {
        auto* x = static_cast<Next*>(n);
        if (key > x->after && key < x->nearest) x->nearest = key;
        return MHD_YES;
      },
      &next);
  // CRLF (or a bare LF) ends the line; the last field is followed by the blank line too.
  const std::size_t room = next.nearest == head_end ? 4 : 2;
  return std::size_t(next.nearest - end) > room;
}

}  // namespace

std::size_t bootstrap_insert_offset(std::string_view html) {
  for (std::size_t i = 0; i + 5 <= html.size(); ++i) {
    if (html[i] != '<' || !ieq_prefix(html, i + 1, "head")) continue;
    std::size_t after = i + 5;
    if (after < html.size() && (html[after] == '>' || html[after] == ' ' || html[after] == '\t' ||
                                html[after] == '\n' || html[after] == '\r')) {
      auto close = html.find('>', after);
      if (close != std::string_view::npos) return close + 1;
    }
  }
  return 0;
}

struct LoopbackServer::Impl {
  Shell& shell;
  LoopbackOptions options;
  MHD_Daemon* daemon = nullptr;
  GSource* source = nullptr;  // runs the daemon on the main context
  std::uint16_t port = 0;
  std::string launch_token;  // emptied once used
  std::string session;       // cookie value, set when the launch token is used
  // Gzip copies of the stored assets, made on first request (main context only).
  std::unordered_map<const AssetEntry*, GBytes*> gzipped;
  std::string cookie_name;
  guint keepalive_source = 0;
  bool stopping = false;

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
    gint64 began = 0;             // when the headers were in (monotonic, µs)
    std::uint64_t received = 0;   // body bytes so far
    // Set when the client has gone: the command's work looks at it and stops.
    std::shared_ptr<std::atomic<bool>> client_gone;
  };
  using ExchangePtr = std::shared_ptr<Exchange>;
  std::unordered_set<Exchange*> waiting;  // suspended for a reply

  struct Stream {
    Impl* server = nullptr;
    MHD_Connection* conn = nullptr;
    std::string queued;  // event text not yet handed to the connection
    std::uint64_t listener = 0;
    bool open = true;
    bool suspended = false;
    guint watch = 0;
  };
  std::vector<std::shared_ptr<Stream>> streams;

  // Each open connection's head clock (see kHeadSeconds). A request's first byte is seen as
  // a rise of the socket's received count after the previous request ended, at the next
  // tick; the request line's arrival starts the clock at the latest.
  struct Conn {
    int fd = -1;
    bool in_head = true;     // waiting for, or reading, a request line and headers
    std::uint64_t seen = 0;  // the socket's received bytes when the previous request ended
    gint64 head_since = 0;   // when this request's first byte was seen; 0 before
  };
  std::unordered_set<Conn*> conns;
  guint head_ticks = 0;

  Impl(Shell& s, LoopbackOptions o) : shell(s), options(o) {}
  ~Impl() {
    for (auto& kept : gzipped) g_bytes_unref(kept.second);
  }

  unsigned connections() const {
    return MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS)->num_connections;
  }

  void run() {
    unsigned before = connections();
    MHD_run(daemon);
    // kept: at its connection limit (or out of descriptors) libmicrohttpd 0.9.75 takes its
    // listening socket out of its epoll set and puts it back only inside a later MHD_run
    // after connections closed; a close does not make its epoll descriptor readable, so
    // nothing on the network would prompt that run, and it comes at once. Goes when the
    // library signals its own descriptor on such a close (or runs on a thread of its own).
    MHD_UNSIGNED_LONG_LONG ms = 0;
    if (connections() < before) {
      g_source_set_ready_time(source, 0);
    } else if (MHD_get_timeout(daemon, &ms) == MHD_YES) {
      // It must run again when its next time-out is due, even without network activity.
      gint64 wait = gint64(std::min<MHD_UNSIGNED_LONG_LONG>(ms, 1u << 30)) * 1000;
      g_source_set_ready_time(source, g_get_monotonic_time() + wait);
    } else {
      g_source_set_ready_time(source, -1);
    }
  }

  // Resumes a suspended connection; the daemon runs again at once to carry on with it.
  void resume(MHD_Connection* c) {
    MHD_resume_connection(c);
    g_source_set_ready_time(source, 0);
  }

  static Conn* conn_of(MHD_Connection* c) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<Conn*>(info->socket_context) : nullptr;
  }

  // Once a second while connections are open: a head past its time closes its connection
  // (the daemon sees the socket end and lets it go).
  void tick_heads() {
    const gint64 now = g_get_monotonic_time();
    for (Conn* conn : conns) {
      if (!conn->in_head) continue;
      if (!conn->head_since) {
        if (bytes_received(conn->fd) > conn->seen) conn->head_since = now;
        continue;
      }
      if (now - conn->head_since >= kHeadSeconds * G_USEC_PER_SEC) {
        conn->in_head = false;
        ::shutdown(conn->fd, SHUT_RDWR);
      }
    }
  }
  void watch_heads() {
    if (head_ticks) return;
    head_ticks = g_timeout_add_seconds(
        1,
        [](gpointer self) {
          auto* s = static_cast<Impl*>(self);
          if (s->conns.empty()) {
            s->head_ticks = 0;
            return gboolean(G_SOURCE_REMOVE);
          }
          s->tick_heads();
          return gboolean(G_SOURCE_CONTINUE);
        },
        this);
  }

  // A body that has taken kBodyGraceSeconds must have averaged kBodyBytesPerSecond; a
  // body that stopped is left to the idle time-out.
  static bool body_keeps_pace(const Exchange& ex) {
    const gint64 took = (g_get_monotonic_time() - ex.began) / G_USEC_PER_SEC;
    return took < kBodyGraceSeconds || ex.received >= std::uint64_t(took) * kBodyBytesPerSecond;
  }

  bool host_ok(MHD_Connection* c) const {
    std::string_view host = header(c, "Host");
    const std::string p = ":" + std::to_string(port);
    return host == "127.0.0.1" + p || host == "localhost" + p;
  }
  bool key_ok(MHD_Connection* c) const {
    const char* k = MHD_lookup_connection_value(c, MHD_HEADER_KIND, kInvokeKeyHeader.data());
    return k && shell.invoke_key().matches(k);
  }
  bool session_ok(MHD_Connection* c) const {
    if (session.empty()) return false;
    return constant_time_equal(cookie_value(c, cookie_name), session);
  }

  MHD_Result answer(MHD_Connection* c, const char* url, const char* method, const char* version, const char* data,
                    std::size_t* size, const ExchangePtr& ex);
  MHD_Result begin(MHD_Connection* c, std::string_view path, std::string_view method, std::string_view version,
                   Exchange& ex);
  MHD_Result finish_ipc(MHD_Connection* c, std::string_view path, const ExchangePtr& ex);
  MHD_Result wait_for_reply(MHD_Connection* c, Exchange& ex);
  MHD_Result send_reply(MHD_Connection* c, Reply reply);
  void deliver(Exchange& ex, Reply reply);
  MHD_Result handle_events(MHD_Connection* c);
  MHD_Result handle_bootstrap(MHD_Connection* c);
  MHD_Result handle_asset(MHD_Connection* c, std::string_view path);
  MHD_Response* compressed(MHD_Connection* c, const AssetEntry& entry);
  ssize_t read_stream(Stream& s, char* buf, std::size_t max);
  void wake(Stream& s);
  void end_stream(Stream* s);
  void keepalive();
};

using Impl = LoopbackServer::Impl;

// ---- requests -----------------------------------------------------------------------

// Runs once the request line and headers are in, before any of a body is read: a refused
// request is answered here and its body never buffered.
MHD_Result Impl::begin(MHD_Connection* c, std::string_view path, std::string_view method, std::string_view version,
                       Exchange& ex) {
  ex.started = true;
  ex.began = g_get_monotonic_time();
  if (Conn* conn = conn_of(c)) conn->in_head = false;
  if (method.size() + 1 + ex.target_length + 1 + version.size() > kMaxRequestLine) {
    return refuse(c, MHD_HTTP_URI_TOO_LONG, "request line too long");
  }
  std::size_t header_bytes = 0;
  MHD_get_connection_values_n(
      c, MHD_HEADER_KIND,
      [](void* total, MHD_ValueKind, const char*, std::size_t key_size, const char*, std::size_t value_size) {
        *static_cast<std::size_t*>(total) += key_size + value_size + 4;
        return MHD_YES;
      },
      &header_bytes);
  if (header_bytes > kMaxHeaderBytes) {
    return refuse(c, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, "request header fields too large");
  }
  // Framing that two readers could take two ways is refused, and the connection closed.
  const auto count = [c](const char* name) {
    struct Count {
      const char* name;
      int n = 0;
    } k{name};
    MHD_get_connection_values_n(
        c, MHD_HEADER_KIND,
        [](void* k, MHD_ValueKind, const char* key, std::size_t, const char*, std::size_t) {
          auto* x = static_cast<Count*>(k);
          if (g_ascii_strcasecmp(key, x->name) == 0) ++x->n;
          return MHD_YES;
        },
        &k);
    return k.n;
  };
  if (count("Host") > 1) return refuse(c, MHD_HTTP_BAD_REQUEST, "more than one Host");
  const char* host = nullptr;
  std::size_t host_size = 0;
  if (MHD_lookup_connection_value_n(c, MHD_HEADER_KIND, "Host", 4, &host, &host_size) == MHD_YES &&
      (has_control_or_space(std::string_view(host, host_size)) || value_altered(c, method.data(), host, host_size))) {
    return refuse(c, MHD_HTTP_BAD_REQUEST, "malformed Host");
  }
  const int lengths = count("Content-Length");
  const bool encoded = count("Transfer-Encoding") > 0;
  if (lengths > 1) return refuse(c, MHD_HTTP_BAD_REQUEST, "more than one Content-Length");
  if (lengths && encoded) return refuse(c, MHD_HTTP_BAD_REQUEST, "Content-Length with Transfer-Encoding");
  if (!host_ok(c)) return refuse(c, MHD_HTTP_FORBIDDEN, "wrong Host");
  if (path.substr(0, kIpcPrefix.size()) != kIpcPrefix) {
    // Pages, assets and events are only read.
    if (method != "GET" && method != "HEAD") return refuse(c, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed");
    // ... and take no body: one is refused before any of it is read.
    std::string_view declared = header(c, "Content-Length");
    std::uint64_t length = 0;
    if (encoded || (!declared.empty() && (std::from_chars(declared.data(), declared.data() + declared.size(), length)
                                                  .ptr != declared.data() + declared.size() ||
                                          length != 0))) {
      return refuse(c, MHD_HTTP_CONTENT_TOO_LARGE, "no request body is taken here");
    }
    return MHD_YES;
  }
  if (method != "POST") return refuse(c, MHD_HTTP_METHOD_NOT_ALLOWED, "IPC requests use POST");
  if (!key_ok(c)) return refuse(c, MHD_HTTP_UNAUTHORIZED, "missing or wrong invoke key");
  if (encoded) {
    // Without a declared length the cap could only be checked after buffering.
    return refuse(c, MHD_HTTP_LENGTH_REQUIRED, "IPC bodies need a Content-Length");
  }
  std::string_view declared = header(c, "Content-Length");
  std::uint64_t length = 0;
  if (!declared.empty()) std::from_chars(declared.data(), declared.data() + declared.size(), length);
  if (length > options.max_body) return refuse(c, MHD_HTTP_CONTENT_TOO_LARGE, "request body too large");
  // Collected straight into one buffer of the declared size.
  reserve_body(ex.body, std::size_t(length));
  return MHD_YES;
}

MHD_Result Impl::answer(MHD_Connection* c, const char* url, const char* method, const char* version,
                        const char* data, std::size_t* size, const ExchangePtr& ex) {
  if (stopping) return MHD_NO;
  std::string_view path(url);
  if (!ex->started) {
    ex->conn = c;
    return begin(c, path, method, version, *ex);
  }
  if (*size) {
    // Only IPC bodies get here, within their declared length (capped in begin).
    auto* d = reinterpret_cast<const std::uint8_t*>(data);
    ex->body.insert(ex->body.end(), d, d + *size);
    ex->received += *size;
    *size = 0;
    return body_keeps_pace(*ex) ? MHD_YES : MHD_NO;
  }
  if (ex->dispatched) {
    // Woken: with the reply, or because the client left meanwhile.
    if (ex->gone) return MHD_NO;
    if (!ex->reply) return wait_for_reply(c, *ex);
    Reply reply = std::move(*ex->reply);
    ex->reply.reset();
    return send_reply(c, std::move(reply));
  }
  if (path.substr(0, kIpcPrefix.size()) == kIpcPrefix) return finish_ipc(c, path, ex);
  if (path == kEventsPath) return handle_events(c);
  if (path == kBootstrapPath) return handle_bootstrap(c);
  return handle_asset(c, path);
}

// ---- IPC ----------------------------------------------------------------------------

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
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
  Exchange* raw = &ex;
  ex.watch = watch_peer(info->connect_fd, [this, raw](bool gone) {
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

// ---- events -------------------------------------------------------------------------

// The stream hands queued event text to the connection; with nothing queued it waits
// (suspended, its client watched) until an event or a ping wakes it.
ssize_t Impl::read_stream(Stream& s, char* buf, std::size_t max) {
  if (!s.open) return MHD_CONTENT_READER_END_WITH_ERROR;
  if (s.queued.empty()) {
    MHD_suspend_connection(s.conn);
    s.suspended = true;
    const MHD_ConnectionInfo* info = MHD_get_connection_info(s.conn, MHD_CONNECTION_INFO_CONNECTION_FD);
    Stream* raw = &s;
    s.watch = watch_peer(info->connect_fd, [raw](bool gone) {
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
  return ssize_t(n);
}

void Impl::wake(Stream& s) {
  if (!s.suspended) return;
  s.suspended = false;
  unwatch(s.watch);
  resume(s.conn);
}

MHD_Result Impl::handle_events(MHD_Connection* c) {
  // The page's stream rides on its cookie; tools that hold the key may listen too.
  if (!session_ok(c) && !key_ok(c)) return send_text(c, MHD_HTTP_UNAUTHORIZED, "no session");
  auto stream = std::make_shared<Stream>();
  stream->server = this;
  stream->conn = c;
  stream->queued = ": connected\n\n";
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
  std::weak_ptr<Stream> weak = stream;
  stream->listener = shell.events().listen([weak](const std::string& name, const std::string& payload) {
    auto s = weak.lock();
    if (!s || !s->open) return;
    s->queued += "event: " + name + "\ndata: " + payload + "\n\n";
    s->server->wake(*s);
  });
  return send(c, MHD_HTTP_OK, r, "text/event-stream");
}

// The connection is done with the stream: no more events go to it.
void Impl::end_stream(Stream* s) {
  auto it = std::find_if(streams.begin(), streams.end(), [s](const auto& p) { return p.get() == s; });
  if (it == streams.end()) return;
  s->open = false;
  unwatch(s->watch);
  shell.events().unlisten(s->listener);
  streams.erase(it);
}

void Impl::keepalive() {
  // A comment line now and then finds streams whose reader went away.
  for (auto& s : streams) {
    if (!s->open) continue;
    s->queued += ": ping\n\n";
    wake(*s);
  }
}

// ---- page and assets ----------------------------------------------------------------

MHD_Result Impl::handle_bootstrap(MHD_Connection* c) {
  if (!session_ok(c)) return send_text(c, MHD_HTTP_UNAUTHORIZED, "no session");
  // Only the page itself may load the key: a page of another local port is same-site,
  // so the cookie alone would not keep it out.
  std::string_view site = header(c, "Sec-Fetch-Site");
  if (!site.empty() && site != "same-origin") return send_text(c, MHD_HTTP_FORBIDDEN, "cross-origin load refused");
  Json boot = {{"transport", "loopback"}, {"invokeKey", shell.invoke_key().text()}, {"ipcBase", "/ipc/"},
               {"eventsUrl", std::string(kEventsPath)}, {"platform", "linux"}};
  if (!shell.context().page_origins.empty()) boot["origins"] = shell.context().page_origins;
  MHD_Response* r = copied("window.__KESTRINE__ = " + boot.dump() + ";\n");
  MHD_add_response_header(r, "Cache-Control", "no-store");
  MHD_add_response_header(r, "Cross-Origin-Resource-Policy", "same-origin");
  forbid_framing(r);
  return send(c, MHD_HTTP_OK, r, "text/javascript");
}

// Scripts, styles and other files go out compressed when the request takes it: the stored
// Brotli block as it is, else gzip made once. The page itself is always decompressed (it
// gets its bootstrap). Null when the file goes out plain.
MHD_Response* Impl::compressed(MHD_Connection* c, const AssetEntry& entry) {
  std::string_view key(entry.key);
  if (key.size() >= 5 && key.compare(key.size() - 5, 5, ".html") == 0) return nullptr;
  std::string_view accept = header(c, "Accept-Encoding");
  const void* body = nullptr;
  std::size_t size = 0;
  const char* coding = nullptr;
  if (accepts_coding(accept, "br")) {
    body = entry.data;
    size = entry.size;
    coding = "br";
  } else if (accepts_coding(accept, "gzip")) {
    auto it = gzipped.find(&entry);
    if (it == gzipped.end()) {
      auto raw = decompress_asset(entry);
      GBytes* made = raw ? gzip_bytes(*raw) : nullptr;
      if (!made) return nullptr;
      it = gzipped.emplace(&entry, made).first;
    }
    gsize n = 0;
    body = g_bytes_get_data(it->second, &n);
    size = n;
    coding = "gzip";
  } else {
    return nullptr;
  }
  // Both stay for the server's life: the table is constant and the gzip copies are kept.
  MHD_Response* r = MHD_create_response_from_buffer(size, const_cast<void*>(body), MHD_RESPMEM_PERSISTENT);
  if (!r) return nullptr;
  MHD_add_response_header(r, "Content-Encoding", coding);
  MHD_add_response_header(r, "Vary", "Accept-Encoding");
  mark_cacheable(r, key);
  forbid_framing(r);
  return r;
}

MHD_Result Impl::handle_asset(MHD_Connection* c, std::string_view path) {
  bool has_session = session_ok(c);
  const char* token = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "launch");
  bool launching = !has_session && token && !launch_token.empty() && constant_time_equal(token, launch_token);
  const auto text = [c](unsigned status, std::string_view message) {
    MHD_Response* r = copied(message);
    forbid_framing(r);
    return send(c, status, r, kText);
  };
  if (!has_session && !launching) {
    return text(MHD_HTTP_UNAUTHORIZED,
                "This page needs the launch link that kestrine printed when it started. Each start prints "
                "a new link, and a link opens the page only once: another browser, or this one after a "
                "restart, can't use it again. Start kestrine again and open the new link it prints.");
  }
  const AssetTable* table = shell.context().assets;
  char* decoded = g_uri_unescape_string(std::string(path).c_str(), nullptr);
  std::string p = decoded ? decoded : "";
  g_free(decoded);
  const AssetEntry* entry = table ? resolve_asset(*table, p) : nullptr;
  if (entry && has_session && !launching) {
    if (MHD_Response* r = compressed(c, *entry)) {
      return send(c, MHD_HTTP_OK, r, std::string(content_type_for(entry->key)).c_str());
    }
  }
  auto asset = table ? serve_asset(*table, p) : std::nullopt;
  if (!asset) return text(MHD_HTTP_NOT_FOUND, "not found");
  // The launch link opens the page, nothing else; it works once.
  if (launching && !asset->html) return text(MHD_HTTP_UNAUTHORIZED, "the launch link opens the page only");
  bool launched = false;
  if (launching) {
    launch_token.clear();
    session = random_hex(32);
    launched = true;
  }
  if (asset->html) {
    std::string_view html(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size());
    std::size_t at = bootstrap_insert_offset(html);
    asset->bytes.insert(asset->bytes.begin() + std::ptrdiff_t(at), kBootstrapTag.begin(), kBootstrapTag.end());
  }
  MHD_Response* r = owned(std::move(asset->bytes));
  if (launched) {
    std::string cookie = cookie_name + "=" + session + "; Path=/; HttpOnly; SameSite=Strict";
    MHD_add_response_header(r, "Set-Cookie", cookie.c_str());
  }
  mark_cacheable(r, asset->key);
  forbid_framing(r, asset->html ? shell.context().csp : std::string());
  return send(c, MHD_HTTP_OK, r, std::string(asset->content_type).c_str());
}

// ---- server -------------------------------------------------------------------------

LoopbackServer::LoopbackServer(Shell& shell, LoopbackOptions options)
    : impl_(std::make_unique<Impl>(shell, options)) {}

LoopbackServer::~LoopbackServer() {
  Impl& s = *impl_;
  if (s.keepalive_source) g_source_remove(s.keepalive_source);
  unwatch(s.head_ticks);
  if (s.daemon) {
    // Every waiting connection is woken to end, before the daemon may stop.
    s.stopping = true;
    for (auto& stream : s.streams) {
      stream->open = false;
      s.wake(*stream);
    }
    for (Impl::Exchange* ex : std::vector<Impl::Exchange*>(s.waiting.begin(), s.waiting.end())) {
      ex->gone = true;
      s.deliver(*ex, Reply::error_text("stopping"));
    }
    MHD_run(s.daemon);
    MHD_socket listener = MHD_quiesce_daemon(s.daemon);
    MHD_stop_daemon(s.daemon);
    if (listener != MHD_INVALID_SOCKET) ::close(listener);
  }
  if (s.source) {
    g_source_destroy(s.source);
    g_source_unref(s.source);
  }
}

void LoopbackServer::start() {
  Impl& s = *impl_;
  // The listening socket is made here so that a port in use is reported with its reason.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  int one = 1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(s.options.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, SOMAXCONN) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    std::string why = std::strerror(errno);
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(s.options.port) + ": " + why);
  }
  s.port = ntohs(addr.sin_port);

  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  rlim_t room = files.rlim_cur == RLIM_INFINITY ? 1024 : files.rlim_cur;
  rlim_t connections = room > kDescriptorsKept * 2 ? room - kDescriptorsKept : room / 2;
  unsigned limit = unsigned(std::clamp<rlim_t>(connections, 8, 1000));

  using Access = MHD_Result (*)(void*, MHD_Connection*, const char*, const char*, const char*, const char*,
                                std::size_t*, void**);
  Access access = [](void* self, MHD_Connection* c, const char* url, const char* method, const char* version,
                     const char* data, std::size_t* size, void** context) {
    // Every request gets its exchange with its request line; this is only a safeguard.
    if (!*context) *context = new Impl::ExchangePtr(std::make_shared<Impl::Exchange>());
    return static_cast<Impl*>(self)->answer(c, url, method, version, data, size,
                                            *static_cast<Impl::ExchangePtr*>(*context));
  };
  // Each request's exchange is made with its request line (which also gives the target's
  // length as sent) and let go when the request ends, answered or not.
  using UriLog = void* (*)(void*, const char*, MHD_Connection*);
  UriLog begin = [](void*, const char* uri, MHD_Connection* c) -> void* {
    auto* holder = new Impl::ExchangePtr(std::make_shared<Impl::Exchange>());
    (*holder)->target_length = std::strlen(uri);
    // The request line is in: the head's clock runs, if no earlier byte started it.
    if (Impl::Conn* conn = Impl::conn_of(c); conn && !conn->head_since) conn->head_since = g_get_monotonic_time();
    return holder;
  };
  using Notify = void (*)(void*, MHD_Connection*, void**, MHD_ConnectionNotificationCode);
  Notify notify = [](void* self, MHD_Connection* c, void** context, MHD_ConnectionNotificationCode code) {
    auto* s = static_cast<Impl*>(self);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
      auto* conn = new Impl::Conn;
      const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
      conn->fd = info ? info->connect_fd : -1;
      *context = conn;
      s->conns.insert(conn);
      s->watch_heads();
    } else if (auto* conn = static_cast<Impl::Conn*>(*context)) {
      s->conns.erase(conn);
      delete conn;
      *context = nullptr;
    }
  };
  using Completed = void (*)(void*, MHD_Connection*, void**, MHD_RequestTerminationCode);
  Completed completed = [](void* self, MHD_Connection* c, void** context, MHD_RequestTerminationCode) {
    auto* holder = static_cast<Impl::ExchangePtr*>(*context);
    if (!holder) return;
    auto* s = static_cast<Impl*>(self);
    Impl::Exchange& ex = **holder;
    ex.conn = nullptr;
    unwatch(ex.watch);
    // Work still running for it (its client left before the answer) may stop.
    if (ex.client_gone) ex.client_gone->store(true);
    s->waiting.erase(&ex);
    delete holder;
    *context = nullptr;
    // The next request's head starts from the bytes received so far.
    if (Impl::Conn* conn = Impl::conn_of(c)) {
      conn->in_head = true;
      conn->seen = bytes_received(conn->fd);
      conn->head_since = 0;
    }
  };
  // Paths are decoded by the handlers themselves, exactly once.
  using Unescape = std::size_t (*)(void*, MHD_Connection*, char*);
  Unescape keep = [](void*, MHD_Connection*, char* s) { return std::strlen(s); };

  s.daemon = MHD_start_daemon(
      MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, access, &s,  //
      MHD_OPTION_LISTEN_SOCKET, MHD_socket(fd),                                    //
      MHD_OPTION_CONNECTION_TIMEOUT, unsigned(s.options.idle_seconds),             //
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,                       //
      MHD_OPTION_CONNECTION_MEMORY_INCREMENT, kReadGrowth,                         //
      MHD_OPTION_CONNECTION_LIMIT, limit,                                          //
      MHD_OPTION_URI_LOG_CALLBACK, begin, nullptr,                                 //
      MHD_OPTION_NOTIFY_CONNECTION, notify, &s,                                    //
      MHD_OPTION_NOTIFY_COMPLETED, completed, &s,                                  //
      MHD_OPTION_UNESCAPE_CALLBACK, keep, nullptr,                                 //
      MHD_OPTION_END);
  if (!s.daemon) {
    ::close(fd);
    throw std::runtime_error("cannot serve on 127.0.0.1:" + std::to_string(s.port));
  }

  // The daemon runs on the main context, so requests reach the router where every
  // transport delivers them: whenever its epoll descriptor is readable or its next
  // time-out is due.
  static GSourceFuncs funcs = {
      nullptr, nullptr,
      [](GSource*, GSourceFunc, gpointer self) -> gboolean {
        static_cast<Impl*>(self)->run();
        return G_SOURCE_CONTINUE;
      },
      nullptr, nullptr, nullptr};
  s.source = g_source_new(&funcs, sizeof(GSource));
  g_source_set_callback(s.source, nullptr, &s, nullptr);
  g_source_add_unix_fd(s.source, MHD_get_daemon_info(s.daemon, MHD_DAEMON_INFO_EPOLL_FD)->epoll_fd, G_IO_IN);
  g_source_attach(s.source, nullptr);
  s.run();

  s.launch_token = random_hex(16);
  // Cookies ignore the port; a name per port keeps two running copies apart.
  s.cookie_name = "kestrine_session_" + std::to_string(s.port);
  s.keepalive_source = g_timeout_add_seconds(
      kKeepAliveSeconds,
      [](gpointer self) {
        static_cast<Impl*>(self)->keepalive();
        return gboolean(G_SOURCE_CONTINUE);
      },
      &s);
}

std::uint16_t LoopbackServer::port() const { return impl_->port; }

std::string LoopbackServer::launch_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?launch=" + impl_->launch_token;
}

}  // namespace kestrine::shell
