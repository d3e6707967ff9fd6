/*
 * Answers read-only questions about a loaded library: single records, the objects still in use,
 * and filtered, sorted or paged asset lists. The list functions go through walk_matches, which
 * picks a search result or a sorted index, applies entry_matches and passes each hit to a callback
 * that can end the walk. asset_matches and asset_order state the same filter and an order directly
 * on manifests, without the index's ready-made keys. Tag and search text in a query must already
 * be in lower-case normalized form, because only the asset's side is normalized.
 */
#include "library/queries.h"

#include <algorithm>

#include "library/hash.h"
#include "library/paths_names.h"

namespace kestrine::library {

// Returns a copy, so later changes to the library do not show in it.
Result<AssetManifest> get_asset_record(const Library& lib, std::string_view id) {
  auto it = lib.assets.find(std::string(id));
  if (it == lib.assets.end()) return LibraryError::not_found("asset " + std::string(id));
  return it->second;
}

Result<RecycleEntry> get_recycle_entry(const Library& lib, std::string_view id) {
  auto it = lib.recycle.find(std::string(id));
  if (it == lib.recycle.end()) return LibraryError::not_found("recycle entry " + std::string(id));
  return it->second;
}

// Gathers the digests that assets, recycle entries and unsettled journal operations refer to. An
// operation still under way may name objects that no asset lists yet, so leaving it out would make
// them look unused.
std::set<std::string> referenced_objects(const Library& lib) {
  std::set<std::string> out;
  auto add = [&](std::string_view hash) {
    // Hashes that don't parse are left out, and the set folds duplicates into one.
    if (auto d = parse_hash(hash)) out.emplace(*d);
  };
  for (const auto& [id, a] : lib.assets)
    for (const auto& m : a.members) add(m.hash);
  for (const auto& [id, e] : lib.recycle)
    for (const auto& m : content_members(e.content)) add(m.hash);
  for (const auto& [id, op] : lib.journal)
    if (!is_settled(op.state))
      for (const auto& h : op.objects) add(h);
  return out;
}

namespace {

// The filter on the index's keys, in the order asset_matches gives.
bool entry_matches(const AssetMap::Entry& e, const AssetQuery& q) {
  const AssetManifest& a = *e.record;
  if (q.kind && a.kind != *q.kind) return false;
  if (q.deviceInstanceId &&
      (!a.provenance.deviceInstanceId || *a.provenance.deviceInstanceId != *q.deviceInstanceId))
    return false;
  if (q.tag && std::find(e.tagKeys.begin(), e.tagKeys.end(), *q.tag) == e.tagKeys.end()) return false;
  // The search text may occur in the name or in any one tag; the tags are looked at only if the
  // name fails.
  if (q.search && !q.search->empty() && e.nameKey.find(*q.search) == std::string::npos) {
    bool any = std::any_of(e.tagKeys.begin(), e.tagKeys.end(),
                           [&](const std::string& t) { return t.find(*q.search) != std::string::npos; });
    if (!any) return false;
  }
  return true;
}

// Calls f(entry) for each match in the query's order until f returns false.
template <class F>
void walk_matches(const Library& lib, const AssetQuery& q, bool descending, F&& f) {
  auto run = [&](const auto& index) {
    auto visit = [&](auto first, auto last) {
      for (; first != last; ++first)
        if (entry_matches(**first, q) && !f(**first)) return;
    };
    if (descending) visit(index.rbegin(), index.rend());
    else visit(index.begin(), index.end());
  };
  std::vector<const AssetMap::Entry*> found;
  // If the search table gives no answer, control falls through to the full index and entry_matches
  // does the searching.
  if (q.search && lib.assets.search(*q.search, found)) {
    // The search table gives its hits in name order; the other orders sort the hits.
    if (q.sort == AssetSort::Created) std::sort(found.begin(), found.end(), AssetMap::ByCreated{});
    if (q.sort == AssetSort::Updated) std::sort(found.begin(), found.end(), AssetMap::ByUpdated{});
    // The hits still pass through entry_matches, which applies the kind, device and tag filters.
    run(found);
    return;
  }
  switch (q.sort) {
    case AssetSort::Name: run(lib.assets.by_name()); break;
    case AssetSort::Created: run(lib.assets.by_created()); break;
    case AssetSort::Updated: run(lib.assets.by_updated()); break;
  }
}

}  // namespace

bool asset_matches(const AssetManifest& a, const AssetQuery& q) {
  if (q.kind && a.kind != *q.kind) return false;
  if (q.deviceInstanceId &&
      (!a.provenance.deviceInstanceId || *a.provenance.deviceInstanceId != *q.deviceInstanceId))
    return false;
  if (q.tag) {
    bool any = std::any_of(a.tags.begin(), a.tags.end(),
                           [&](const std::string& t) { return normalize_name(t, true) == *q.tag; });
    if (!any) return false;
  }
  if (q.search && !q.search->empty()) {
    if (normalize_name(a.name, true).find(*q.search) == std::string::npos) {
      bool any = std::any_of(a.tags.begin(), a.tags.end(), [&](const std::string& t) {
        return normalize_name(t, true).find(*q.search) != std::string::npos;
      });
      if (!any) return false;
    }
  }
  return true;
}

// Equal keys fall back to the id, so assets with the same name or time still have a fixed order
// and pages don't shuffle.
bool asset_order(AssetSort sort, const AssetManifest& a, const AssetManifest& b) {
  switch (sort) {
    case AssetSort::Name: {
      int c = normalize_name(a.name, true).compare(normalize_name(b.name, true));
      if (c != 0) return c < 0;
      break;
    }
    case AssetSort::Created:
      if (a.createdAt != b.createdAt) return a.createdAt < b.createdAt;
      break;
    case AssetSort::Updated:
      if (a.updatedAt != b.updatedAt) return a.updatedAt < b.updatedAt;
      break;
  }
  return a.id < b.id;
}

// Always ascending: the query's descending flag, offset and limit have no effect here.
std::vector<const AssetManifest*> sorted_matching_assets(const Library& lib, const AssetQuery& q) {
  std::vector<const AssetManifest*> out;
  walk_matches(lib, q, false, [&](const AssetMap::Entry& e) {
    out.push_back(e.record);
    return true;
  });
  return out;
}

// total counts all matches, not just those on the page. With offset 2 and limit 3, matches 0 and 1
// are passed over and 2, 3 and 4 are copied.
AssetListing list_assets_page(const Library& lib, const AssetQuery& q, std::uint64_t limit) {
  AssetListing out;
  // With no filter but the kind the count is known, so the walk stops after the page.
  const bool counted = !q.deviceInstanceId && !q.tag && !(q.search && !q.search->empty());
  if (counted) out.total = q.kind ? lib.assets.count_of_kind(*q.kind) : lib.assets.size();
  std::uint64_t seen = 0;
  walk_matches(lib, q, q.descending, [&](const AssetMap::Entry& e) {
    if (seen >= q.offset && out.items.size() < limit) out.items.push_back(*e.record);
    ++seen;
    // When the total is unknown the walk must run to the end, as seen becomes the total; otherwise
    // it can stop once the page is full.
    return !counted || out.items.size() < limit;
  });
  if (!counted) out.total = seen;
  return out;
}

// An offset at or past the end gives an empty page. The test also comes before the offset is
// narrowed to size_t.
std::vector<AssetManifest> asset_page(const std::vector<const AssetManifest*>& sorted, std::uint64_t offset,
                                      std::uint64_t limit) {
  std::vector<AssetManifest> out;
  if (offset >= sorted.size()) return out;
  for (std::size_t i = static_cast<std::size_t>(offset); i < sorted.size() && out.size() < limit; ++i)
    out.push_back(*sorted[i]);
  return out;
}

// Looks for an app item of this kind and origin in the recycle entries, passing over ids in held.
// If several match, the first one reached in the map's own order is returned.
std::optional<RecycleEntry> find_matching_app_item(const Library& lib, std::string_view kind,
                                                   const std::unordered_set<std::string>& held,
                                                   const AppOrigin& origin) {
  for (const auto& [id, e] : lib.recycle) {
    if (e.kind != kind || held.count(id)) continue;
    const auto* item = std::get_if<AppItem>(&e.content);
    if (item && item->origin == origin) return e;
  }
  return std::nullopt;
}

bool slot_is_free(const std::vector<std::string>& occupied, std::string_view slot) {
  return std::find(occupied.begin(), occupied.end(), slot) == occupied.end();
}

}  // namespace kestrine::library
