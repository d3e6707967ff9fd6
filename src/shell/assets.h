// The embedded web assets: a compiled table of Brotli-compressed files keyed by URL
// path, with the page-serving rules (fall-backs to the page, content types).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrine::shell {

struct AssetEntry {
  const char* key;            // URL path, beginning with "/"
  const std::uint8_t* data;   // Brotli stream; entries with equal files share one block
  std::size_t size;           // stored (compressed) length
  std::size_t raw_size = 0;   // decompressed length when known, so serving allocates once
};

// The generated table: open addressing over `slot_count` slots (a power of two) with
// a seed chosen at build time so that every key lands in a slot of its own.
struct AssetTable {
  const AssetEntry* entries = nullptr;
  std::size_t entry_count = 0;
  const std::int32_t* slots = nullptr;  // entry index, or -1 for an empty slot
  std::size_t slot_count = 0;
  std::uint64_t seed = 0;
  // "'sha256-<base64>'" of every script file, sorted.
  const char* const* script_digests = nullptr;
  std::size_t script_digest_count = 0;
};

// FNV-1a 64 over the seed's bytes then the key; the build step and the look-up share it.
std::uint64_t asset_hash(std::string_view key, std::uint64_t seed);

// Exact-key look-up; a key without its leading "/" names the same entry.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key);

// Decompresses one stored block; nullopt when the block is not a valid Brotli stream.
std::optional<std::vector<std::uint8_t>> decompress_asset(const AssetEntry& entry);

// Content type by the key's extension (JavaScript as text/javascript).
std::string_view content_type_for(std::string_view key);

struct ServedAsset {
  std::string key;  // the entry actually served (after fall-backs)
  std::vector<std::uint8_t> bytes;
  std::string_view content_type;
  bool html = false;  // served with the page's content security policy
};

// Serves a request path (without its query string): an empty path means "index.html";
// a missing path falls back to path + ".html", path + "/index.html", then "index.html".
// nullopt when nothing is found or the block does not decompress.
std::optional<ServedAsset> serve_asset(const AssetTable& table, std::string_view path);

// The entry serve_asset would serve for a path, without decompressing it.
const AssetEntry* resolve_asset(const AssetTable& table, std::string_view path);

}  // namespace kestrine::shell
