#include "desktop/single_instance.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <set>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "shell/shell.h"

namespace kestrine::desktop {

namespace {

constexpr std::size_t kMaxMessage = 1 << 20;
// A later launch sends its few hundred bytes at once; one that has not within this is dropped.
constexpr guint kReadDeadlineMs = 2000;
// Hand-overs being read at one time; more wait in the listen queue.
constexpr std::size_t kMaxConnections = 16;

std::string sys_error(const std::string& what) { return what + ": " + std::strerror(errno); }

// The folder must be ours and private: a link or a folder another user made could
// redirect the lock or the socket.
void ensure_private_folder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) throw std::runtime_error(sys_error("mkdir " + folder));
  struct stat st{};
  if (::lstat(folder.c_str(), &st) != 0) throw std::runtime_error(sys_error("stat " + folder));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) throw std::runtime_error("unsafe instance folder " + folder);
  if ((st.st_mode & 0077) != 0 && ::chmod(folder.c_str(), 0700) != 0) throw std::runtime_error(sys_error("chmod " + folder));
}

sockaddr_un socket_address(const std::string& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) throw std::runtime_error("instance socket path too long: " + path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  return addr;
}

bool write_all(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool read_all(int fd, std::string& out, std::size_t cap) {
  char buf[4096];
  for (;;) {
    ssize_t r = ::recv(fd, buf, sizeof buf, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (r == 0) return true;
    out.append(buf, static_cast<std::size_t>(r));
    if (out.size() > cap) return false;
  }
}

void set_timeout(int fd, int seconds) {
  timeval tv{seconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Held for a moment around the steps that decide which copy runs and whether its socket
// listens (taking the lock and opening the socket; closing both at the end). A copy that
// takes it and finds the lock held therefore finds the socket listening, so its one connect
// needs no retry however slowly the running copy started. -1 when it cannot be had.
int hold_start_lock(const std::string& folder) {
  std::string path = folder + "/instance.start";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return -1;
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd);
      return -1;
    }
  }
  return fd;
}

// Sends the hand-over and waits for the running copy's acknowledgement, so that
// launches in quick succession arrive in order.
bool hand_over(const std::string& socket_path, const HandOver& self) {
  std::string text = hand_over_message(self);
  sockaddr_un addr = socket_address(socket_path);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  if (ok) {
    set_timeout(fd, 30);
    ok = write_all(fd, text.data(), text.size());
    ::shutdown(fd, SHUT_WR);
    std::string reply;
    if (ok) ok = read_all(fd, reply, 64) && reply == "ok";
  }
  ::close(fd);
  return ok;
}

}  // namespace

// One hand-over being read: the main context is woken when bytes arrive and never waits
// for them; a peer that sends too little in time is dropped.
struct Connection {
  SingleInstance::Impl* owner = nullptr;
  int fd = -1;
  std::string text;
  GSource* io = nullptr;
  GSource* timer = nullptr;
};

struct SingleInstance::Impl {
  std::string folder;
  int lock_fd = -1;
  int listen_fd = -1;
  GSource* source = nullptr;
  GMainContext* context = nullptr;
  std::function<void(HandOver)> on_hand_over;
  std::set<Connection*> connections;

  ~Impl() {
    if (source) {
      g_source_destroy(source);
      g_source_unref(source);
    }
    while (!connections.empty()) drop(*connections.begin());
    // The socket stops listening and the lock goes as one step for a later launch.
    int start = hold_start_lock(folder);
    if (listen_fd >= 0) ::close(listen_fd);
    if (lock_fd >= 0) ::close(lock_fd);
    if (start >= 0) ::close(start);
  }

  void drop(Connection* c) {
    connections.erase(c);
    for (GSource* src : {c->io, c->timer}) {
      if (src) {
        g_source_destroy(src);
        g_source_unref(src);
      }
    }
    if (c->fd >= 0) ::close(c->fd);
    delete c;
  }

  void accept_ready();
  void read_ready(Connection* c);
};

namespace {

gboolean on_connection_readable(gint, GIOCondition, gpointer data) {
  auto* c = static_cast<Connection*>(data);
  c->owner->read_ready(c);
  return G_SOURCE_CONTINUE;  // read_ready destroys the source when it is done
}

gboolean on_connection_deadline(gpointer data) {
  auto* c = static_cast<Connection*>(data);
  c->owner->drop(c);
  return G_SOURCE_CONTINUE;  // already destroyed by drop
}

}  // namespace

std::string hand_over_message(const HandOver& h) {
  return nlohmann::json{{"args", h.args}, {"cwd", h.cwd}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<HandOver> parse_hand_over(std::string_view text) {
  if (shell::json_too_deep(text)) return std::nullopt;
  try {
    auto j = nlohmann::json::parse(text);
    HandOver h;
    h.args = j.at("args").get<std::vector<std::string>>();
    h.cwd = j.at("cwd").get<std::string>();
    return h;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void SingleInstance::Impl::accept_ready() {
  for (;;) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return;
    ucred cred{};
    socklen_t len = sizeof cred;
    bool same_user = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::getuid();
    if (!same_user || connections.size() >= kMaxConnections) {
      ::close(fd);
      continue;
    }
    auto* c = new Connection{this, fd, {}, nullptr, nullptr};
    connections.insert(c);
    c->io = g_unix_fd_source_new(fd, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR));
    g_source_set_callback(c->io, G_SOURCE_FUNC(on_connection_readable), c, nullptr);
    g_source_attach(c->io, context);
    c->timer = g_timeout_source_new(kReadDeadlineMs);
    g_source_set_callback(c->timer, on_connection_deadline, c, nullptr);
    g_source_attach(c->timer, context);
  }
}

void SingleInstance::Impl::read_ready(Connection* c) {
  char buf[4096];
  for (;;) {
    ssize_t r = ::recv(c->fd, buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // more later
    if (r < 0) return drop(c);
    if (r == 0) break;
    c->text.append(buf, static_cast<std::size_t>(r));
    if (c->text.size() > kMaxMessage) return drop(c);
  }
  auto h = parse_hand_over(c->text);
  // Two bytes into an empty socket buffer: this send does not wait.
  if (h) ::send(c->fd, "ok", 2, MSG_NOSIGNAL | MSG_DONTWAIT);
  drop(c);
  if (h && on_hand_over) on_hand_over(std::move(*h));
}

namespace {
gboolean on_listen_ready(gint, GIOCondition, gpointer data) {
  static_cast<SingleInstance::Impl*>(data)->accept_ready();
  return G_SOURCE_CONTINUE;
}
}  // namespace

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SingleInstance::~SingleInstance() = default;

std::string SingleInstance::default_folder(const std::string& identifier) {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  struct stat st{};
  if (runtime && *runtime && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) {
    return std::string(runtime) + "/" + identifier;
  }
  // Without a runtime folder, two copies with different homes are different users of
  // the program: the home's hash keeps them apart.
  const char* home = std::getenv("HOME");
  std::string h = home ? home : "";
  std::uint64_t hash = 1469598103934665603ULL;  // FNV-1a
  for (unsigned char ch : h) hash = (hash ^ ch) * 1099511628211ULL;
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
  return "/tmp/" + identifier + "-" + std::to_string(::getuid()) + "-" + hex;
}

SingleInstance::Role SingleInstance::acquire(const std::string& folder, const HandOver& self,
                                             std::unique_ptr<SingleInstance>* out) {
  if (try_acquire(folder, out)) return Role::primary;
  if (!hand_over(folder + "/instance.sock", self)) throw std::runtime_error("could not hand over to the running copy");
  return Role::handed_over;
}

bool SingleInstance::try_acquire(const std::string& folder, std::unique_ptr<SingleInstance>* out) {
  ensure_private_folder(folder);
  std::string lock_path = folder + "/instance.lock";
  std::string socket_path = folder + "/instance.sock";
  int start = hold_start_lock(folder);
  if (start < 0) throw std::runtime_error(sys_error("lock " + folder + "/instance.start"));
  struct Release {
    int fd;
    ~Release() { ::close(fd); }
  } release{start};
  int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) throw std::runtime_error(sys_error("open " + lock_path));
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    ::close(lock_fd);
    errno = err;
    if (err != EWOULDBLOCK) throw std::runtime_error(sys_error("lock " + lock_path));
    return false;
  }
  auto impl = std::make_unique<Impl>();
  impl->folder = folder;
  impl->lock_fd = lock_fd;
  ::unlink(socket_path.c_str());  // left by a copy that ended without cleaning up
  impl->listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (impl->listen_fd < 0) throw std::runtime_error(sys_error("socket"));
  sockaddr_un addr = socket_address(socket_path);
  if (::bind(impl->listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(impl->listen_fd, 64) != 0) {
    throw std::runtime_error(sys_error("listen " + socket_path));
  }
  *out = std::unique_ptr<SingleInstance>(new SingleInstance(std::move(impl)));
  return true;
}

void SingleInstance::listen(GMainContext* context, std::function<void(HandOver)> on_hand_over) {
  impl_->on_hand_over = std::move(on_hand_over);
  impl_->context = context;
  GSource* src = g_unix_fd_source_new(impl_->listen_fd, G_IO_IN);
  g_source_set_callback(src, G_SOURCE_FUNC(on_listen_ready), impl_.get(), nullptr);
  g_source_attach(src, context);
  impl_->source = src;  // keeps our reference until destroyed
}

}  // namespace kestrine::desktop
