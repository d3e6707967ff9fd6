/*
 * Computes SHA-256 digests of memory, files and copied streams, and converts between bare hex
 * digests and prefixed hash text. Sha256 wraps one OpenSSL context: update may run many times,
 * then finish_hex closes the digest once. Both stream readers feed it chunk by chunk from one
 * fixed heap buffer, so memory use does not grow with the file.
 */
#include "library/hash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <openssl/evp.h>

#include "fs_ops.h"

namespace kestrine::library {
namespace {

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

EVP_MD_CTX* as_ctx(void* p) { return static_cast<EVP_MD_CTX*>(p); }

// Reads up to n bytes, repeating reads interrupted by a signal.
ssize_t read_retrying(int fd, void* buf, std::size_t n) {
  while (true) {
    ssize_t got = ::read(fd, buf, n);
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

Result<std::string_view> parse_hash(std::string_view text) {
  bool ok = text.size() == kHashTextLength && text.substr(0, kHashPrefix.size()) == kHashPrefix;
  if (ok)
    for (char c : text.substr(kHashPrefix.size()))
      if (!is_lower_hex(c)) {
        ok = false;
        break;
      }
  if (!ok) return LibraryError::invalid("not a sha256 hash: " + std::string(text));
  // The result is a view into `text`, so it must not outlive the caller's characters.
  return text.substr(kHashPrefix.size());
}

std::string content_hash(std::string_view digest) {
  std::string out(kHashPrefix);
  out += digest;
  return out;
}

std::string hex_digest(const std::array<std::uint8_t, 32>& bytes) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (auto b : bytes) {
    // The high half of each byte comes first: 0xA7 gives "a7".
    out += hex[b >> 4];
    out += hex[b & 0xF];
  }
  return out;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  // A digest failure ends the process, so callers never see a half-made context or need an error
  // path.
  if (!ctx_ || EVP_DigestInit_ex(as_ctx(ctx_), EVP_sha256(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() { EVP_MD_CTX_free(as_ctx(ctx_)); }

void Sha256::update(const void* data, std::size_t n) {
  // Empty input is skipped, so a null pointer with length 0 never reaches OpenSSL.
  if (n && EVP_DigestUpdate(as_ctx(ctx_), data, n) != 1) std::abort();
}

std::string Sha256::finish_hex() {
  std::array<std::uint8_t, 32> out{};
  unsigned len = 0;
  if (EVP_DigestFinal_ex(as_ctx(ctx_), out.data(), &len) != 1 || len != 32) std::abort();
  return hex_digest(out);
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 h;
  h.update(bytes.data(), bytes.size());
  return h.finish_hex();
}

Result<HashResult> hash_file(const std::filesystem::path& path) {
  fsops::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return LibraryError::io(errno);
  auto buf = std::make_unique<std::uint8_t[]>(kHashChunkBytes);
  Sha256 h;
  HashResult r;
  while (true) {
    ssize_t got = read_retrying(fd.get(), buf.get(), kHashChunkBytes);
    if (got < 0) return LibraryError::io(errno);
    if (got == 0) break;
    h.update(buf.get(), static_cast<std::size_t>(got));
    r.bytes += static_cast<std::uint64_t>(got);
  }
  r.digest = h.finish_hex();
  return r;
}

// A short write is not an error: if 4 of 10 bytes go out, the pointer moves on by 4 and the loop
// writes the other 6.
Status write_all_retrying(int fd, const void* data, std::size_t n) {
  auto p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    ssize_t put = ::write(fd, p, n);
    if (put < 0) {
      if (errno == EINTR) continue;
      return LibraryError::io(errno);
    }
    // Without this check a write that takes nothing would loop for ever.
    if (put == 0) return LibraryError::io_text("failed to write whole buffer");
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return {};
}

// Takes ownership of source_fd, which is closed on every way out; dest_fd stays open and is
// neither synced nor closed here. After a failure the destination may hold part of the data.
Result<HashResult> copy_hashing(int source_fd, int dest_fd) {
  fsops::Fd src(source_fd);
  auto buf = std::make_unique<std::uint8_t[]>(kHashChunkBytes);
  Sha256 h;
  HashResult r;
  while (true) {
    ssize_t got = read_retrying(src.get(), buf.get(), kHashChunkBytes);
    if (got < 0) return LibraryError::io(errno);
    if (got == 0) break;
    h.update(buf.get(), static_cast<std::size_t>(got));
    r.bytes += static_cast<std::uint64_t>(got);
    if (auto w = write_all_retrying(dest_fd, buf.get(), static_cast<std::size_t>(got)); !w) return w.take_error();
  }
  r.digest = h.finish_hex();
  return r;
}

}  // namespace kestrine::library
