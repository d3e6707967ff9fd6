/*
 * Finds, unpacks and labels web files held in a compiled table. A request path is first tried
 * under several names, each looked up by a seeded hash that leads to at most one entry. The entry
 * found is decompressed into a fresh buffer, and its own key, not the requested path, decides the
 * content type and the HTML flag. The table is only read, so no call changes shared state.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include <array>
#include <utility>

namespace kestrine::shell {

std::uint64_t asset_hash(std::string_view key, std::uint64_t seed) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  auto mix = [&h](unsigned char c) {
    h ^= c;
    h *= 0x100000001b3ull;
  };
  // The seed goes in lowest byte first, whatever the machine's byte order, so the build step and
  // the look-up agree on the slots.
  for (int i = 0; i < 8; ++i) mix(static_cast<unsigned char>(seed >> (8 * i)));
  for (char c : key) mix(static_cast<unsigned char>(c));
  return h;
}

const AssetEntry* find_asset(const AssetTable& table, std::string_view key) {
  if (table.slot_count == 0) return nullptr;
  std::string with_slash;
  if (key.empty() || key.front() != '/') {
    with_slash = "/" + std::string(key);
    key = with_slash;
  }
  // The mask works as a remainder because slot_count is a power of two: with 8 slots, hash 29
  // gives 29 & 7 = 5.
  std::int32_t index = table.slots[asset_hash(key, table.seed) & (table.slot_count - 1)];
  if (index < 0) return nullptr;
  const AssetEntry& e = table.entries[index];
  // An unknown key can land on an occupied slot, so the stored key must be compared. No further
  // slot is probed, as the seed leaves no collisions among known keys.
  return key == e.key ? &e : nullptr;
}

std::optional<std::vector<std::uint8_t>> decompress_asset(const AssetEntry& entry) {
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!st) return std::nullopt;
  // With the length known the buffer is allocated once; otherwise it starts at the
  // stored length and doubles.
  std::vector<std::uint8_t> out(entry.raw_size ? entry.raw_size : std::max<std::size_t>(entry.size, 64));
  std::size_t avail_in = entry.size;
  const std::uint8_t* next_in = entry.data;
  std::size_t produced = 0;
  BrotliDecoderResult r;
  for (;;) {
    // Output pointers are worked out anew on each pass, since the resize below may move the
    // buffer; produced keeps the position. A 100-byte block of unknown length gets 100, then 200,
    // then 400 bytes.
    std::size_t avail_out = out.size() - produced;
    std::uint8_t* next_out = out.data() + produced;
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    produced = out.size() - avail_out;
    if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT && !entry.raw_size) {
      out.resize(out.size() * 2);
      continue;
    }
    break;
  }
  BrotliDecoderDestroyInstance(st);
  // A stream that ends early, runs past its known length, or carries bytes after its
  // end is damaged.
  if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  if (entry.raw_size && produced != entry.raw_size) return std::nullopt;
  out.resize(produced);
  return out;
}

std::string_view content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".svg", "image/svg+xml"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".wav", "audio/wav"},
      {".mp3", "audio/mpeg"},
  }};
  // A dot counts only after the last slash, so "/v1.2/readme" has no extension and falls through
  // to the generic type.
  auto slash = key.rfind('/');
  auto dot = key.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    std::string_view ext = key.substr(dot);
    for (const auto& [e, type] : kTypes) {
      if (e.size() == ext.size()) {
        bool same = true;
        for (std::size_t i = 0; i < e.size() && same; ++i) {
          char c = ext[i];
          if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
          same = c == e[i];
        }
        if (same) return type;
      }
    }
  }
  return "application/octet-stream";
}

const AssetEntry* resolve_asset(const AssetTable& table, std::string_view path) {
  std::string p(path);
  if (p.empty() || p == "/") p = "index.html";
  // For "/about" this tries "/about", "/about.html", "/about/index.html" and finally the start
  // page, which lets the page's own routes load.
  const std::string candidates[] = {p, p + ".html", p + "/index.html", "index.html"};
  for (const auto& c : candidates) {
    if (const AssetEntry* e = find_asset(table, c)) return e;
  }
  return nullptr;
}

std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path) {
  if (const AssetEntry* e = resolve_asset(table, path)) {
    auto bytes = decompress_asset(*e);
    // A damaged block ends the request here; the fall-back names are not tried again.
    if (!bytes) return std::nullopt;
    ServedAsset out;
    out.key = e->key;
    out.bytes = std::move(*bytes);
    out.content_type = content_type_for(out.key);
    out.html = out.key.size() >= 5 && out.key.compare(out.key.size() - 5, 5, ".html") == 0;
    return out;
  }
  return std::nullopt;
}

}  // namespace kestrine::shell
