// Staged uploads: a second road for bodies where the page cannot send raw bytes. Two at
// most, filled in order by base64 pieces, consumed whole by one command.
#include <algorithm>
#include <array>
#include <new>

#include "po33/po33.h"

namespace kestrine::po33 {

namespace {

// Inverts the base64 alphabet at compile time: 'A' maps to 0, '/' to 63, and every byte outside
// the alphabet, '=' included, to -1. With an entry for each of the 256 byte values, a byte cast to
// unsigned can index it without a range check.
constexpr std::array<std::int8_t, 256> make_alphabet() {
  std::array<std::int8_t, 256> t{};
  for (auto& v : t) v = -1;
  const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i) t[std::uint8_t(a[i])] = std::int8_t(i);
  return t;
}
constexpr auto kAlphabet = make_alphabet();

Po33Error upload_error(std::string_view detail) { return po33_error("upload", detail); }

}  // namespace

// Packs each group of four characters into 24 bits and takes up to three bytes from them. Empty
// text gives empty bytes, not a failure. "TWE=" has one pad, so the output is sized 4 / 4 * 3 - 1
// = 2 and holds 0x4D 0x61.
std::optional<shell::Bytes> decode_base64_strict(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  shell::Bytes out;
  if (text.empty()) return out;
  std::size_t pad = 0;
  // The text is at least four characters long by now, so looking at the one before the last stays
  // in range.
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  out.resize(text.size() / 4 * 3 - pad);
  std::size_t o = 0;
  const std::size_t groups = text.size() / 4;
  for (std::size_t g = 0; g < groups; ++g) {
    const char* s = text.data() + 4 * g;
    const bool last = g + 1 == groups;
    // Only the tail of the last group may be '='. Anywhere else it is looked up as a symbol, gives
    // -1 and refuses the text, as in "A===".
    const std::size_t symbols = last ? 4 - pad : 4;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      std::int8_t d = 0;
      if (i < symbols) {
        d = kAlphabet[std::uint8_t(s[i])];
        if (d < 0) return std::nullopt;
      } else if (s[i] != '=') {
        return std::nullopt;
      }
      v = (v << 6) | std::uint32_t(d);
    }
    // The bits past the last whole byte must be zero, so every text decodes one way only.
    if (last && pad == 2 && (v & 0xFFFF)) return std::nullopt;
    // "TWE=" leaves v at 0x4D6100 and passes; "TWF=" leaves 0x4D6140, whose low byte would be
    // lost, and is refused.
    if (last && pad == 1 && (v & 0xFF)) return std::nullopt;
    const std::uint8_t b[3] = {std::uint8_t(v >> 16), std::uint8_t(v >> 8), std::uint8_t(v)};
    const std::size_t nb = last ? 3 - pad : 3;
    for (std::size_t i = 0; i < nb; ++i) out[o++] = b[i];
  }
  return out;
}

// Records the declared total but reserves nothing for it: memory is taken only as pieces arrive.
// When the table is full, an earlier upload is discarded to make room, and later pieces for it get
// "no such upload".
Result<std::uint32_t> upload_begin(Uploads& uploads, std::uint64_t total) {
  if (total == 0) return upload_error("an empty upload");
  if (total > kMaxWavBytes) return po33_error("too-long", "the file is larger than any backup can be");
  shell::Bytes released;  // freed after the lock
  std::lock_guard lock(uploads.mutex);
  while (uploads.uploads.size() >= kMaxUploads) {
    auto it = uploads.uploads.begin();
    released = std::move(it->second.bytes);
    uploads.uploads.erase(it);
    released = {};
  }
  // After 0xFFFFFFFF the ids start again at 1, so 0 is never handed out.
  const std::uint32_t id = uploads.last == 0xFFFFFFFFu ? 1 : uploads.last + 1;
  uploads.last = id;
  uploads.uploads.insert_or_assign(id, Po33Upload{{}, total});
  return id;
}

// Erasing an id that is not there does nothing, so a second discard has no effect. It takes the
// mutex itself, which is why append_upload_chunk calls it only before locking.
void remove_upload(Uploads& uploads, std::uint32_t id) {
  std::lock_guard lock(uploads.mutex);
  uploads.uploads.erase(id);
}

// Returns nothing on success. Any refusal also forgets the upload it names, so a client cannot
// resend a bad piece; it has to begin again.
Status append_upload_chunk(Uploads& uploads, std::uint32_t id, std::uint64_t offset, std::string_view data) {
  if (data.size() > kMaxChunkText) {
    remove_upload(uploads, id);
    return upload_error("a chunk larger than the limit");
  }
  // Decoded before the lock, so a big piece does not hold up other callers.
  auto decoded = decode_base64_strict(data);
  if (!decoded) {
    remove_upload(uploads, id);
    return upload_error("a chunk that isn't base64");
  }
  if (decoded->size() > kMaxChunkBytes) {
    remove_upload(uploads, id);
    return upload_error("a chunk larger than the limit");
  }
  std::lock_guard lock(uploads.mutex);
  auto it = uploads.uploads.find(id);
  if (it == uploads.uploads.end()) return upload_error("no such upload");
  Po33Upload& up = it->second;
  const std::uint64_t n = decoded->size();
  // Erasing ends the life of both `it` and `up`, so each use must return at once.
  auto drop = [&](Po33Error e) {
    uploads.uploads.erase(it);
    return e;
  };
  if (n == 0) return drop(upload_error("an empty chunk"));
  // The bytes held so far are the only offset accepted next: after 300 bytes it must be 300, so a
  // gap or a repeated piece ends the upload.
  if (offset != up.bytes.size()) return drop(upload_error("a chunk out of order"));
  // This check also keeps the clamp below valid, since its lower bound, offset + n, must not
  // exceed the total.
  if (offset + n > up.total) return drop(upload_error("more bytes than the upload declared"));
  if (up.bytes.capacity() < offset + n) {
    // Twice what arrived, at least this piece, at most the declared total.
    const std::uint64_t want = std::clamp<std::uint64_t>(2 * offset, offset + n, up.total);
    try {
      up.bytes.reserve(want);
    } catch (const std::bad_alloc&) {
      return drop(po33_error("no-memory", "not enough memory to stage the recording"));
    } catch (const std::length_error&) {
      return drop(po33_error("no-memory", "not enough memory to stage the recording"));
    }
  }
  up.bytes.insert(up.bytes.end(), decoded->begin(), decoded->end());
  return std::nullopt;
}

// The upload leaves the table before its length is checked, so an incomplete one is used up too
// and a second take finds nothing.
Result<shell::Bytes> take_upload(Uploads& uploads, std::uint32_t id) {
  std::optional<Po33Upload> up;
  {
    std::lock_guard lock(uploads.mutex);
    auto it = uploads.uploads.find(id);
    if (it != uploads.uploads.end()) {
      up = std::move(it->second);
      uploads.uploads.erase(it);
    }
  }
  if (!up) return upload_error("no such upload");
  if (up->bytes.size() != up->total) return upload_error("an incomplete upload");
  return std::move(up->bytes);
}

namespace {
// On a bad argument this has already rejected the request, so the caller must return without
// answering again; `out` is then unchanged.
template <class T>
bool read(shell::Request& req, std::optional<T> (*reader)(const shell::Request&, std::string_view, std::string&),
          std::string_view key, T& out) {
  std::string error;
  auto v = reader(req, key, error);
  if (!v) {
    req.resolver.reject_text(error);
    return false;
  }
  out = std::move(*v);
  return true;
}
}  // namespace

void po33_upload_begin(shell::Request& req, Uploads& uploads) {
  std::uint64_t total = 0;
  if (!read(req, shell::arg_u64, "total", total)) return;
  auto id = upload_begin(uploads, total);
  if (!id) return reject_po33(req.resolver, id.error());
  req.resolver.resolve(shell::Json(*id));
}

void po33_upload_chunk(shell::Request& req, Uploads& uploads) {
  std::uint32_t id = 0;
  std::uint64_t offset = 0;
  std::string data;
  // The || stops at the first bad argument, so the request is rejected once at most.
  if (!read(req, shell::arg_u32, "id", id) || !read(req, shell::arg_u64, "offset", offset) ||
      !read(req, shell::arg_string, "data", data)) {
    return;
  }
  if (auto e = append_upload_chunk(uploads, id, offset, data)) return reject_po33(req.resolver, *e);
  req.resolver.resolve(shell::Json(nullptr));
}

// Resolves even when the id names no upload, so a client may discard without knowing whether it is
// still staged.
void po33_upload_discard(shell::Request& req, Uploads& uploads) {
  std::uint32_t id = 0;
  if (!read(req, shell::arg_u32, "id", id)) return;
  remove_upload(uploads, id);
  req.resolver.resolve(shell::Json(nullptr));
}

}  // namespace kestrine::po33
