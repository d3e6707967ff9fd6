// Connections before the daemon holds them: each is accepted here and its first head
// screened as it arrives, so a head with two readings (or bytes that are no request) is
// refused before the daemon reads it. Here too the connection limit, at which the oldest
// connection still waiting for its head gives way to a new one, and the head clock of the
// connections the daemon holds.
#include <glib-unix.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "shell/loopback_impl.h"

namespace kestrine::shell {

using namespace loopback;
using Impl = LoopbackServer::Impl;

namespace {

// A refused connection's client has this long to read its answer while what it still
// sends is dropped; a few such connections at most.
constexpr gint64 kLingerSeconds = 2;
constexpr std::size_t kLingerBytes = 16u << 20;
constexpr std::size_t kMaxLingering = 16;

}  // namespace

void Impl::open_front(int fd) {
  listen_fd = fd;
  listen_slot.fd = fd;
  peek_buffer.resize(kMaxHeadBytes + 16);
  front = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = &listen_slot;
  ::epoll_ctl(front, EPOLL_CTL_ADD, fd, &ev);
  listening = true;
  front_source = g_unix_fd_add(
      front, G_IO_IN,
      [](int, GIOCondition, gpointer self) {
        static_cast<Impl*>(self)->on_front();
        return gboolean(G_SOURCE_CONTINUE);
      },
      this);
}

void Impl::close_front() {
  unwatch(front_source);
  for (auto& p : pending) close_slot(p);
  for (auto& l : lingering) close_slot(l);
  sweep();
  if (front >= 0) ::close(front);
  front = -1;
  if (listen_fd >= 0) ::close(listen_fd);
  listen_fd = -1;
}

void Impl::set_listening(bool on) {
  if (on == listening || front < 0) return;
  epoll_event ev{};
  ev.events = on ? std::uint32_t(EPOLLIN) : 0u;
  ev.data.ptr = &listen_slot;
  ::epoll_ctl(front, EPOLL_CTL_MOD, listen_fd, &ev);
  listening = on;
}

void Impl::on_front() {
  epoll_event events[64];
  const int n = ::epoll_wait(front, events, 64, 0);
  bool accept_now = false;
  for (int i = 0; i < n; ++i) {
    auto* slot = static_cast<Slot*>(events[i].data.ptr);
    if (slot->dead) continue;
    switch (slot->kind) {
      case Slot::Kind::listener:
        accept_now = true;
        break;
      case Slot::Kind::pending:
        on_pending(static_cast<Pending&>(*slot), events[i].events & (EPOLLRDHUP | EPOLLHUP | EPOLLERR));
        break;
      case Slot::Kind::lingering:
        drain(static_cast<Lingering&>(*slot));
        break;
    }
  }
  if (accept_now) accept_new();
  sweep();
}

void Impl::accept_new() {
  for (int i = 0; i < 256; ++i) {
    if (open_connections() >= max_connections && !make_room()) {
      // Full of connections that are all past their heads: new ones wait in the kernel's
      // queue until one closes.
      set_listening(false);
      return;
    }
    Pending p;
    p.kind = Slot::Kind::pending;
    p.addr_len = sizeof p.addr;
    const int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&p.addr), &p.addr_len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors (or memory): tried again when a connection closes, or at the
      // next tick.
      if (errno != EAGAIN && errno != EWOULDBLOCK) set_listening(false);
      return;
    }
    p.fd = fd;
    p.accepted = g_get_monotonic_time();
    pending.push_back(p);
    ++live_pending;
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    ev.data.ptr = &pending.back();
    ::epoll_ctl(front, EPOLL_CTL_ADD, fd, &ev);
  }
}

// At the limit, the oldest connection still waiting for its head is let go: one accepted
// here whose first head is not in (closed now), else one the daemon holds between requests
// (shut, and let go by the daemon on its next run). Says whether there is room now.
bool Impl::make_room() {
  for (auto& p : pending) {
    if (!p.dead) {
      close_slot(p);
      return true;
    }
  }
  Conn* oldest = nullptr;
  for (Conn* c : conns) {
    if (c->in_head && !c->dropped && (!oldest || c->waiting_since < oldest->waiting_since)) oldest = c;
  }
  if (oldest) {
    oldest->dropped = true;
    ::shutdown(oldest->fd, SHUT_RDWR);
    g_source_set_ready_time(source, 0);
  }
  return false;
}

// The head is looked at whole each time more of it has come (the daemon reads the same
// bytes later), until it is complete and has one reading, or is refused.
void Impl::on_pending(Pending& p, bool peer_done) {
  const ssize_t n = ::recv(p.fd, peek_buffer.data(), peek_buffer.size(), MSG_PEEK | MSG_DONTWAIT);
  if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
    close_slot(p);
    return;
  }
  if (n < 0) return;
  const gint64 now = g_get_monotonic_time();
  if (std::size_t(n) > p.seen) {
    if (!p.first_byte) p.first_byte = now;
    p.last_byte = now;
    p.seen = std::size_t(n);
  }
  const HeadScreen screen = screen_head(std::string_view(peek_buffer.data(), std::size_t(n)));
  switch (screen.verdict) {
    case HeadScreen::Verdict::whole:
      hand_over(p);
      break;
    case HeadScreen::Verdict::refuse:
      refuse_pending(p, screen.status, screen.reason);
      break;
    case HeadScreen::Verdict::more:
      // The client has stopped sending before its head was whole.
      if (peer_done) close_slot(p);
      break;
  }
}

void Impl::hand_over(Pending& p) {
  ::epoll_ctl(front, EPOLL_CTL_DEL, p.fd, nullptr);
  const int fd = p.fd;
  p.fd = -1;
  p.dead = true;
  --live_pending;
  handing_first_byte = p.first_byte;
  // The daemon closes the socket itself if it cannot take it.
  MHD_add_connection(daemon, fd, reinterpret_cast<const sockaddr*>(&p.addr), p.addr_len);
  handing_first_byte = 0;
  g_source_set_ready_time(source, 0);
}

void Impl::refuse_pending(Pending& p, unsigned status, std::string_view reason) {
  const std::string answer = refusal_bytes(status, reason);
  const int fd = p.fd;
  ::epoll_ctl(front, EPOLL_CTL_DEL, fd, nullptr);
  // A fresh socket takes these few bytes whole.
  (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  p.fd = -1;
  p.dead = true;
  --live_pending;
  std::size_t live = 0;
  for (auto& l : lingering) live += l.dead ? 0 : 1;
  if (live >= kMaxLingering) {
    for (auto& l : lingering) {
      if (!l.dead) {
        close_slot(l);
        break;
      }
    }
  }
  Lingering l;
  l.kind = Slot::Kind::lingering;
  l.fd = fd;
  l.until = g_get_monotonic_time() + kLingerSeconds * G_USEC_PER_SEC;
  lingering.push_back(l);
  epoll_event ev{};
  ev.events = EPOLLIN | EPOLLRDHUP;
  ev.data.ptr = &lingering.back();
  ::epoll_ctl(front, EPOLL_CTL_ADD, fd, &ev);
}

void Impl::drain(Lingering& l) {
  static char sink[64 * 1024];
  for (int i = 0; i < 4; ++i) {
    const ssize_t n = ::recv(l.fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
    if (n <= 0 || (l.drained += std::size_t(n)) > kLingerBytes) {
      close_slot(l);
      return;
    }
  }
}

void Impl::close_slot(Slot& s) {
  if (s.dead) return;
  if (s.fd >= 0) ::close(s.fd);  // which also takes it out of the epoll set
  s.fd = -1;
  s.dead = true;
  if (s.kind == Slot::Kind::pending) --live_pending;
}

void Impl::sweep() {
  pending.remove_if([](const Pending& p) { return p.dead; });
  lingering.remove_if([](const Lingering& l) { return l.dead; });
}

void Impl::tick_connections(gint64 now) {
  const gint64 head = gint64(limits.head_seconds) * G_USEC_PER_SEC;
  const gint64 idle = gint64(options.idle_seconds) * G_USEC_PER_SEC;
  // A head must be whole a while after its first byte however slowly it comes (a byte
  // now and then would keep an idle time-out from ever coming).
  for (auto& p : pending) {
    if (p.dead) continue;
    if ((p.first_byte && now - p.first_byte >= head) || now - (p.last_byte ? p.last_byte : p.accepted) >= idle) {
      close_slot(p);
    }
  }
  for (auto& l : lingering) {
    if (!l.dead && now >= l.until) close_slot(l);
  }
  sweep();
  for (Conn* conn : conns) {
    if (!conn->in_head) continue;
    if (!conn->head_since) {
      if (bytes_received(conn->fd) > conn->seen) conn->head_since = now;
      continue;
    }
    if (now - conn->head_since >= head) {
      conn->in_head = false;
      ::shutdown(conn->fd, SHUT_RDWR);
    }
  }
  if (!listening && open_connections() < max_connections) set_listening(true);
}

}  // namespace kestrine::shell
