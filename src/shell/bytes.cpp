#include <sys/mman.h>

#include <cstdint>

#include "shell/shell.h"

namespace kestrine::shell {

namespace {
constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

void advise_huge_pages(void* p, std::size_t n) {
  if (n < 4 * kHugePage) return;
  auto begin = (reinterpret_cast<std::uintptr_t>(p) + kHugePage - 1) & ~(kHugePage - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(p) + n) & ~(kHugePage - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}
}  // namespace

void reserve_body(Bytes& out, std::size_t n) {
  Bytes().swap(out);
  out.reserve(n);
  advise_huge_pages(out.data(), out.capacity());
}

Bytes zeroed_body(std::size_t n) {
  Bytes out;
  reserve_body(out, n);
  out.resize(n);
  return out;
}

}  // namespace kestrine::shell
