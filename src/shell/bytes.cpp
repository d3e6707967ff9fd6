#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "shell/shell.h"

namespace kestrine::shell {

namespace {

// Large bodies let go are kept a few seconds for the next one: a request and its reply come
// in pairs and repeat (a page resampling or decoding several sources), and a fresh buffer's
// first touch costs several times its copy. Bounded in count and size, and given back once
// nothing has asked for a while. Fresh buffers are not asked to use huge pages: where the
// kernel has none free at hand (a virtual machine's untouched memory, or memory that must
// be compacted first) their first touch took six times as long as small pages'.

constexpr std::size_t kKeepFrom = std::size_t{4} << 20;
constexpr std::size_t kKeepUpTo = std::size_t{64} << 20;
constexpr std::size_t kKeepAtMost = 4;
constexpr std::size_t kKeepInAll = std::size_t{96} << 20;
constexpr auto kKeepFor = std::chrono::seconds(3);

struct Kept {
  Bytes bytes;
  std::chrono::steady_clock::time_point since;
};

struct Pool {
  std::mutex lock;
  std::vector<Kept> kept;
  bool sweep_pending = false;
};

Pool& pool() {
  static Pool* p = new Pool();  // never destroyed: buffers may be let go during exit
  return *p;
}

gboolean sweep(gpointer) {
  Pool& p = pool();
  std::vector<Kept> old;
  bool again = false;
  {
    std::lock_guard g(p.lock);
    auto now = std::chrono::steady_clock::now();
    auto stale = std::stable_partition(p.kept.begin(), p.kept.end(), [&](const Kept& k) { return now - k.since < kKeepFor; });
    std::move(stale, p.kept.end(), std::back_inserter(old));
    p.kept.erase(stale, p.kept.end());
    again = !p.kept.empty();
    p.sweep_pending = again;
  }
  // Freed outside the lock: unmapping tens of MiB takes a while.
  return again ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// A body larger than any kept one is coming: what is kept can't serve it, and the room
// is better given back before it is taken.
void drop_kept() {
  Pool& p = pool();
  std::vector<Kept> old;
  {
    std::lock_guard g(p.lock);
    old.swap(p.kept);
  }
}

// The kept buffer that best fits `n` bytes, or an empty one. Only buffers at most twice
// the size are taken, so a small body never holds a large mapping.
Bytes take_kept(std::size_t n) {
  Pool& p = pool();
  std::lock_guard g(p.lock);
  auto best = p.kept.end();
  for (auto it = p.kept.begin(); it != p.kept.end(); ++it) {
    std::size_t c = it->bytes.capacity();
    if (c >= n && c / 2 <= n && (best == p.kept.end() || c < best->bytes.capacity())) best = it;
  }
  if (best == p.kept.end()) return {};
  Bytes out = std::move(best->bytes);
  p.kept.erase(best);
  out.clear();
  return out;
}
}  // namespace

void reserve_body(Bytes& out, std::size_t n) {
  Bytes().swap(out);
  if (n > kKeepUpTo) drop_kept();
  if (n >= kKeepFrom && n <= kKeepUpTo) {
    out = take_kept(n);
    if (out.capacity() >= n) return;
  }
  out.reserve(n);
}

Bytes zeroed_body(std::size_t n) {
  Bytes out;
  reserve_body(out, n);
  out.resize(n);
  return out;
}

void release_body(Bytes&& body) {
  Bytes gone = std::move(body);
  if (gone.capacity() < kKeepFrom || gone.capacity() > kKeepUpTo) return;
  Pool& p = pool();
  std::vector<Kept> oldest;  // freed outside the lock
  bool arm = false;
  {
    std::lock_guard g(p.lock);
    p.kept.push_back({std::move(gone), std::chrono::steady_clock::now()});
    std::size_t all = 0;
    for (auto& k : p.kept) all += k.bytes.capacity();
    while (p.kept.size() > kKeepAtMost || all > kKeepInAll) {
      all -= p.kept.front().bytes.capacity();
      oldest.push_back(std::move(p.kept.front()));
      p.kept.erase(p.kept.begin());
    }
    arm = !p.sweep_pending;
    p.sweep_pending = true;
  }
  if (arm) g_timeout_add_seconds(1, sweep, nullptr);
}

GBytes* body_as_gbytes(Bytes&& body) {
  auto* owned = new Bytes(std::move(body));
  return g_bytes_new_with_free_func(
      owned->data(), owned->size(),
      [](gpointer v) {
        auto* bytes = static_cast<Bytes*>(v);
        release_body(std::move(*bytes));
        delete bytes;
      },
      owned);
}

std::size_t kept_body_bytes() {
  Pool& p = pool();
  std::lock_guard g(p.lock);
  std::size_t n = 0;
  for (auto& k : p.kept) n += k.bytes.capacity();
  return n;
}

}  // namespace kestrine::shell
