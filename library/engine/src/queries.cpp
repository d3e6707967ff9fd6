#include "library/queries.h"

#include <algorithm>

#include "library/hash.h"
#include "library/paths_names.h"

namespace kestrine::library {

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

std::set<std::string> referenced_objects(const Library& lib) {
  std::set<std::string> out;
  auto add = [&](std::string_view hash) {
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

bool asset_order(AssetSort sort, const AssetManifest& a, const AssetManifest& b) {
  switch (sort) {
    case AssetSort::Name: {
      // std::string compares bytes as unsigned, so this is UTF-8 byte order.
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

std::vector<const AssetManifest*> sorted_matching_assets(const Library& lib, const AssetQuery& q) {
  std::vector<const AssetManifest*> out;
  for (const auto& [id, a] : lib.assets)
    if (asset_matches(a, q)) out.push_back(&a);
  if (q.sort == AssetSort::Name) {
    // Normalise each name once rather than at every comparison.
    std::vector<std::pair<std::string, const AssetManifest*>> keyed;
    keyed.reserve(out.size());
    for (const auto* a : out) keyed.emplace_back(normalize_name(a->name, true), a);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) {
      int c = x.first.compare(y.first);
      return c != 0 ? c < 0 : x.second->id < y.second->id;
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) out[i] = keyed[i].second;
  } else {
    std::stable_sort(out.begin(), out.end(),
                     [&](const AssetManifest* x, const AssetManifest* y) { return asset_order(q.sort, *x, *y); });
  }
  return out;
}

std::vector<AssetManifest> asset_page(const std::vector<const AssetManifest*>& sorted, std::uint64_t offset,
                                      std::uint64_t limit) {
  std::vector<AssetManifest> out;
  if (offset >= sorted.size()) return out;
  for (std::size_t i = static_cast<std::size_t>(offset); i < sorted.size() && out.size() < limit; ++i)
    out.push_back(*sorted[i]);
  return out;
}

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
