// Shared helpers of vorlig's tests: a counting allocator and small body builders.
#ifndef VORLIG_TEST_UTIL_H
#define VORLIG_TEST_UTIL_H

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "synth_backup.h"
#include "vorlig.h"

// Counts live bytes and the peak; can be told to fail the n-th request.
struct CountingAllocator {
  vorlig_allocator record{};
  std::map<void *, size_t> live;
  size_t bytes = 0;
  size_t peak = 0;
  size_t requests = 0;
  long fail_at = -1;  // request index that returns null

  CountingAllocator() {
    record.allocate = [](void *user, size_t size) -> void * {
      auto *self = static_cast<CountingAllocator *>(user);
      if (self->fail_at >= 0 && static_cast<long>(self->requests) == self->fail_at) {
        self->requests++;
        return nullptr;
      }
      self->requests++;
      void *p = std::malloc(size);
      if (p == nullptr) return nullptr;
      self->live[p] = size;
      self->bytes += size;
      if (self->bytes > self->peak) self->peak = self->bytes;
      return p;
    };
    record.free = [](void *user, void *p) {
      auto *self = static_cast<CountingAllocator *>(user);
      auto it = self->live.find(p);
      if (it == self->live.end()) std::abort();  // freeing what we never gave out
      self->bytes -= it->second;
      self->live.erase(it);
      std::free(p);
    };
    record.user = this;
  }
  CountingAllocator(const CountingAllocator &) = delete;
  CountingAllocator &operator=(const CountingAllocator &) = delete;
};

// A body built packet by packet with the generator's builder.
struct Body {
  synth_body b{};
  Body() { synth_body_begin(&b); }
  ~Body() { synth_body_free(&b); }
  Body(const Body &) = delete;
  Body &operator=(const Body &) = delete;
  Body &packet(uint16_t tag, std::vector<uint8_t> payload = {}) {
    synth_body_packet(&b, tag, payload.empty() ? nullptr : payload.data(), payload.size());
    return *this;
  }
  Body &finish() {
    synth_body_finish(&b);
    return *this;
  }
  std::vector<uint8_t> plain() const { return std::vector<uint8_t>(b.bytes, b.bytes + b.length); }
  std::vector<uint8_t> wire() const {
    std::vector<uint8_t> w(b.length);
    synth_body_whiten(&b, w.data());
    return w;
  }
};

inline std::vector<uint8_t> whiten(const synth_body &b) {
  std::vector<uint8_t> w(b.length);
  synth_body_whiten(&b, w.data());
  return w;
}

#endif
