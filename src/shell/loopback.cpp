// The adapter over libmicrohttpd: the daemon run on the main context, its callbacks, and
// each request routed to the IPC, event or asset handlers once its head is in.
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "shell/loopback_impl.h"

namespace kestrine::shell {

using namespace loopback;
using Impl = LoopbackServer::Impl;

namespace {

constexpr unsigned kKeepAliveSeconds = 15;
// Each connection's own memory: the request line and headers must fit in it whole to be
// looked at; the rest is the read and write buffer.
constexpr std::size_t kConnectionMemory = 256 * 1024;
constexpr std::size_t kReadGrowth = 16 * 1024;
// Descriptors the rest of the program keeps for its own files: connections stop being
// accepted (they wait in the kernel's queue) before the process runs out.
constexpr rlim_t kDescriptorsKept = 64;

#ifdef KESTRINE_TEST_HOOKS
// Test builds: shorter limits from KESTRINE_TEST_SERVE_LIMITS, a JSON object of
// connections, headSeconds, bodyWindowSeconds, unreadSeconds, streams, streamQueueBytes.
void test_limits(LoopbackLimits& limits) {
  const char* text = std::getenv("KESTRINE_TEST_SERVE_LIMITS");
  if (!text) return;
  Json j = Json::parse(text, nullptr, false);
  if (!j.is_object()) return;
  const auto take = [&j](const char* name, auto& field) {
    if (auto it = j.find(name); it != j.end() && it->is_number_unsigned()) field = it->get<std::decay_t<decltype(field)>>();
  };
  take("connections", limits.connections);
  take("headSeconds", limits.head_seconds);
  take("bodyWindowSeconds", limits.body_window_seconds);
  take("unreadSeconds", limits.unread_seconds);
  take("streams", limits.streams);
  take("streamQueueBytes", limits.stream_queue_bytes);
}
#endif

}  // namespace

Impl::~Impl() {
  for (auto& kept : gzipped) g_bytes_unref(kept.second);
}

void Impl::run() {
  // kept: a connection resumed since the last run is only taken back by this run and
  // carried on with by the next (libmicrohttpd 0.9.75 without a listening socket of its
  // own), so a resume runs the daemon twice. Goes when one run carries it on.
  bool again = resumed;
  resumed = false;
  MHD_run(daemon);
  if (again || resumed) {
    resumed = false;
    MHD_run(daemon);
  }
  // A connection the daemon let go makes room for those waiting to be accepted.
  if (!listening && open_connections() < max_connections) set_listening(true);
  MHD_UNSIGNED_LONG_LONG ms = 0;
  if (MHD_get_timeout(daemon, &ms) == MHD_YES) {
    // It must run again when its next time-out is due, even without network activity.
    gint64 wait = gint64(std::min<MHD_UNSIGNED_LONG_LONG>(ms, 1u << 30)) * 1000;
    g_source_set_ready_time(source, g_get_monotonic_time() + wait);
  } else {
    g_source_set_ready_time(source, -1);
  }
}

// Resumes a suspended connection; the daemon runs again at once to carry on with it.
void Impl::resume(MHD_Connection* c) {
  MHD_resume_connection(c);
  resumed = true;
  g_source_set_ready_time(source, 0);
}

Impl::Conn* Impl::conn_of(MHD_Connection* c) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
  return info ? static_cast<Conn*>(info->socket_context) : nullptr;
}

void Impl::tick() {
  const gint64 now = g_get_monotonic_time();
  tick_connections(now);
  tick_streams(now);
}

MHD_Result Impl::answer(MHD_Connection* c, const char* url, const char* method, const char* version,
                        const char* data, std::size_t* size, const ExchangePtr& ex) {
  if (stopping) return MHD_NO;
  std::string_view path(url);
  if (!ex->started) {
    ex->conn = c;
    return begin(c, path, method, version, *ex);
  }
  if (*size) return take_body(*ex, data, size);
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

LoopbackServer::LoopbackServer(Shell& shell, LoopbackOptions options)
    : impl_(std::make_unique<Impl>(shell, options)) {}

LoopbackServer::~LoopbackServer() {
  Impl& s = *impl_;
  if (s.keepalive_source) g_source_remove(s.keepalive_source);
  unwatch(s.ticks);
  s.stop_events();
  s.close_front();
  if (s.daemon) {
    // Every waiting connection is woken to end, before the daemon may stop.
    s.stopping = true;
    for (auto& stream : std::vector<std::shared_ptr<Impl::Stream>>(s.streams)) {
      stream->open = false;
      s.wake(*stream);
    }
    for (Impl::Exchange* ex : std::vector<Impl::Exchange*>(s.waiting.begin(), s.waiting.end())) {
      ex->gone = true;
      s.deliver(*ex, Reply::error_text("stopping"));
    }
    MHD_run(s.daemon);
    MHD_stop_daemon(s.daemon);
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

#ifdef KESTRINE_TEST_HOOKS
  test_limits(s.limits);
#endif
  rlimit files{};
  ::getrlimit(RLIMIT_NOFILE, &files);
  rlim_t room = files.rlim_cur == RLIM_INFINITY ? 1024 : files.rlim_cur;
  rlim_t connections = room > kDescriptorsKept * 2 ? room - kDescriptorsKept : room / 2;
  s.max_connections = unsigned(std::clamp<rlim_t>(connections, 8, std::max(8u, s.limits.connections)));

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
      conn->fd = connection_fd(c);
      conn->head_since = s->handing_first_byte;
      conn->waiting_since = g_get_monotonic_time();
      *context = conn;
      s->conns.insert(conn);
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
      conn->waiting_since = g_get_monotonic_time();
    }
  };
  // Paths are decoded by the handlers themselves, exactly once.
  using Unescape = std::size_t (*)(void*, MHD_Connection*, char*);
  Unescape keep = [](void*, MHD_Connection*, char* s) { return std::strlen(s); };

  // The daemon takes connections from open_front once their first head is in.
  s.daemon = MHD_start_daemon(
      MHD_USE_EPOLL | MHD_ALLOW_SUSPEND_RESUME | MHD_USE_NO_LISTEN_SOCKET, 0, nullptr, nullptr, access, &s,  //
      MHD_OPTION_CONNECTION_TIMEOUT, unsigned(s.options.idle_seconds),                                        //
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory,                                                  //
      MHD_OPTION_CONNECTION_MEMORY_INCREMENT, kReadGrowth,                                                    //
      MHD_OPTION_CONNECTION_LIMIT, s.max_connections,                                                         //
      MHD_OPTION_URI_LOG_CALLBACK, begin, nullptr,                                                            //
      MHD_OPTION_NOTIFY_CONNECTION, notify, &s,                                                               //
      MHD_OPTION_NOTIFY_COMPLETED, completed, &s,                                                             //
      MHD_OPTION_UNESCAPE_CALLBACK, keep, nullptr,                                                            //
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
  s.open_front(fd);
  s.start_events();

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
  s.ticks = g_timeout_add_seconds(
      1,
      [](gpointer self) {
        static_cast<Impl*>(self)->tick();
        return gboolean(G_SOURCE_CONTINUE);
      },
      &s);
}

std::uint16_t LoopbackServer::port() const { return impl_->port; }

std::string LoopbackServer::launch_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?launch=" + impl_->launch_token;
}

}  // namespace kestrine::shell
