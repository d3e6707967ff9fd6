// Read-only questions asked of the open library's maps.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "library/library.h"
#include "library/result.h"

namespace kestrine::library {

enum class AssetSort : std::uint8_t { Name, Created, Updated };

struct AssetQuery {
  std::optional<std::string> kind;
  std::optional<std::string> search;  // already normalised and lower-cased
  std::optional<std::string> tag;     // already normalised and lower-cased
  std::optional<std::string> deviceInstanceId;
  AssetSort sort = AssetSort::Name;
  bool descending = false;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> limit;
};

Result<AssetManifest> get_asset_record(const Library& lib, std::string_view id);
Result<RecycleEntry> get_recycle_entry(const Library& lib, std::string_view id);

// Digests of every object still referenced: asset members, bin content members and the
// objects of unsettled ops; texts that do not parse are skipped.
std::set<std::string> referenced_objects(const Library& lib);

// The filter step of an asset listing (kind, device, tag, search, in that order).
bool asset_matches(const AssetManifest& a, const AssetQuery& q);
// True when a sorts before b under the key; ties by id.
bool asset_order(AssetSort sort, const AssetManifest& a, const AssetManifest& b);
inline bool compare_assets(AssetSort sort, const AssetManifest& a, const AssetManifest& b) {
  return asset_order(sort, a, b);
}
// The matches in ascending order (stable), each a pointer into the map.
std::vector<const AssetManifest*> sorted_matching_assets(const Library& lib, const AssetQuery& q);
// One page of a listing read from the library's index: copies of the matches
// [offset, offset + limit) in the query's order (descending is the ascending order
// reversed) and how many match in all.
struct AssetListing {
  std::vector<AssetManifest> items;
  std::uint64_t total = 0;
};
AssetListing list_assets_page(const Library& lib, const AssetQuery& q, std::uint64_t limit);
// Copies of items [offset, offset + limit) of a sorted list.
std::vector<AssetManifest> asset_page(const std::vector<const AssetManifest*>& sorted, std::uint64_t offset,
                                      std::uint64_t limit);

// A bin entry of that kind, not held, holding an app item of exactly that origin.
std::optional<RecycleEntry> find_matching_app_item(const Library& lib, std::string_view kind,
                                                   const std::unordered_set<std::string>& held,
                                                   const AppOrigin& origin);

bool slot_is_free(const std::vector<std::string>& occupied, std::string_view slot);

}  // namespace kestrine::library
