/*
 * Holds the asset records with the indexes built from them: three sorted listings, name counts per
 * kind and one flat search text. Index entries point at the stored records, and the listings point
 * at the index entries. So a record is taken out of the indexes before it is replaced or erased,
 * and put in again once it is stored. The search text is only marked stale on a change and is
 * rebuilt by the next search.
 */
#include "library/asset_map.h"

#include "library/paths_names.h"

namespace kestrine::library {

// The orders of a listing: the key, then the id, so every order is total.
bool AssetMap::ByName::operator()(const Entry* a, const Entry* b) const {
  // std::string compares bytes as unsigned, so this is UTF-8 byte order.
  int c = a->nameKey.compare(b->nameKey);
  return c != 0 ? c < 0 : a->record->id < b->record->id;
}
// The orders read the live record through the entry, so a record's id, name and times must not
// change while it is indexed.
bool AssetMap::ByCreated::operator()(const Entry* a, const Entry* b) const {
  if (a->record->createdAt != b->record->createdAt) return a->record->createdAt < b->record->createdAt;
  return a->record->id < b->record->id;
}
bool AssetMap::ByUpdated::operator()(const Entry* a, const Entry* b) const {
  if (a->record->updatedAt != b->record->updatedAt) return a->record->updatedAt < b->record->updatedAt;
  return a->record->id < b->record->id;
}

AssetMap& AssetMap::operator=(Map records) {
  clear();
  // Stored first, indexed second: the entries keep pointers to the records in their final place.
  records_ = std::move(records);
  for (const auto& [id, a] : records_) index(a);
  return *this;
}

void AssetMap::insert_or_assign(const std::string& id, AssetManifest record) {
  // Must come first, as the assignment overwrites the record whose old kind and times unindex
  // still reads.
  unindex(id);
  auto [it, _] = records_.insert_or_assign(id, std::move(record));
  index(it->second);
}

std::size_t AssetMap::erase(const std::string& id) {
  unindex(id);
  return records_.erase(id);
}

void AssetMap::clear() {
  searchStale_ = true;
  searchText_.clear();
  searchEnds_.clear();
  searchRows_.clear();
  byName_.clear();
  byCreated_.clear();
  byUpdated_.clear();
  entries_.clear();
  kinds_.clear();
  records_.clear();
}

const AssetMap::Entry* AssetMap::entry(const std::string& id) const {
  auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

std::size_t AssetMap::count_of_kind(const std::string& kind) const {
  auto it = kinds_.find(kind);
  return it == kinds_.end() ? 0 : it->second.count;
}

// `key` must already be normalized to match `lower`. With "Kick" and "kick" of one kind, the lower
// count is 2, so excepting one still leaves the name taken.
bool AssetMap::name_taken(const std::string& kind, const std::string& key, bool lower,
                          std::optional<std::string_view> except_id) const {
  auto k = kinds_.find(kind);
  if (k == kinds_.end()) return false;
  const auto& names = lower ? k->second.lower : k->second.exact;
  auto n = names.find(key);
  if (n == names.end()) return false;
  std::uint32_t others = n->second;
  if (except_id) {
    auto e = entries_.find(std::string(*except_id));
    // The excepted asset is subtracted only if it is part of this very count; renaming "snare" to
    // a taken "kick" must still find the one holder.
    if (e != entries_.end() && e->second.record->kind == kind &&
        (lower ? e->second.nameKey : e->second.nameExact) == key)
      --others;
  }
  return others > 0;
}

// False means the needle cannot be searched here and `out` is untouched; true with nothing added
// means no match. Rows are appended in name order.
bool AssetMap::search(const std::string& needle, std::vector<const Entry*>& out) const {
  if (needle.empty() || needle.find('\0') != std::string::npos) return false;
  if (searchStale_) {
    searchText_.clear();
    searchEnds_.clear();
    searchRows_.clear();
    searchEnds_.reserve(byName_.size());
    searchRows_.reserve(byName_.size());
    for (const Entry* e : byName_) {
      searchText_ += e->nameKey;
      searchText_ += '\0';
      for (const auto& t : e->tagKeys) {
        searchText_ += t;
        searchText_ += '\0';
      }
      // The end offset is also where the next row starts: "kick" tagged "drum" fills 0 to 9, so
      // its end is 10.
      searchEnds_.push_back(searchText_.size());
      searchRows_.push_back(e);
    }
    searchStale_ = false;
  }
  // One pass over the table; a hit cannot span keys, as the needle holds no NUL.
  std::size_t at = 0;
  std::size_t row = 0;
  while ((at = searchText_.find(needle, at)) != std::string::npos) {
    while (searchEnds_[row] <= at) ++row;
    out.push_back(searchRows_[row]);
    // Skipping to the row's end adds an asset once however many of its keys match, and hits only
    // move forward, so `row` never goes back.
    at = searchEnds_[row];  // the next row
  }
  return true;
}

void AssetMap::index(const AssetManifest& record) {
  searchStale_ = true;
  Entry e;
  e.record = &record;
  e.nameExact = normalize_name(record.name, false);
  e.nameKey = normalize_name(record.name, true);
  e.tagKeys.reserve(record.tags.size());
  for (const auto& t : record.tags) e.tagKeys.push_back(normalize_name(t, true));
  auto& kind = kinds_[record.kind];
  ++kind.count;
  ++kind.lower[e.nameKey];
  ++kind.exact[e.nameExact];
  // The counts above read the keys before this move empties `e`; the listings below need the
  // address inside entries_.
  auto [it, _] = entries_.insert_or_assign(record.id, std::move(e));
  byName_.insert(&it->second);
  byCreated_.insert(&it->second);
  byUpdated_.insert(&it->second);
}

void AssetMap::unindex(const std::string& id) {
  auto it = entries_.find(id);
  if (it == entries_.end()) return;
  searchStale_ = true;
  const Entry* e = &it->second;
  // The listings find an entry by comparing through its record, so both must still exist here; the
  // entry itself goes last.
  byName_.erase(e);
  byCreated_.erase(e);
  byUpdated_.erase(e);
  auto k = kinds_.find(e->record->kind);
  if (k != kinds_.end()) {
    auto drop = [](std::unordered_map<std::string, std::uint32_t>& m, const std::string& key) {
      auto n = m.find(key);
      if (n != m.end() && --n->second == 0) m.erase(n);
    };
    drop(k->second.lower, e->nameKey);
    drop(k->second.exact, e->nameExact);
    if (--k->second.count == 0) kinds_.erase(k);
  }
  entries_.erase(it);
}

}  // namespace kestrine::library
