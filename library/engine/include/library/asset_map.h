// The open library's asset records with an index kept beside them: each name and tag
// normalised once, the records in name, created and updated order, and the names in use
// per kind. Every change goes through insert_or_assign/erase so the index never drifts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "library/records.h"

namespace kestrine::library {

class AssetMap {
 public:
  using Map = std::unordered_map<std::string, AssetManifest>;
  using const_iterator = Map::const_iterator;

  // What the index knows of one record.
  struct Entry {
    const AssetManifest* record = nullptr;
    std::string nameKey;    // NFC, lower-cased
    std::string nameExact;  // NFC only
    std::vector<std::string> tagKeys;
  };
  struct ByName {
    bool operator()(const Entry* a, const Entry* b) const;
  };
  struct ByCreated {
    bool operator()(const Entry* a, const Entry* b) const;
  };
  struct ByUpdated {
    bool operator()(const Entry* a, const Entry* b) const;
  };

  AssetMap() = default;
  AssetMap(const AssetMap& o) { *this = o.records_; }
  AssetMap& operator=(const AssetMap& o) {
    if (this != &o) *this = o.records_;
    return *this;
  }
  AssetMap(AssetMap&&) = default;
  AssetMap& operator=(AssetMap&&) = default;
  AssetMap& operator=(Map records);

  const_iterator begin() const { return records_.begin(); }
  const_iterator end() const { return records_.end(); }
  const_iterator find(const std::string& id) const { return records_.find(id); }
  bool contains(const std::string& id) const { return records_.contains(id); }
  std::size_t count(const std::string& id) const { return records_.count(id); }
  const AssetManifest& at(const std::string& id) const { return records_.at(id); }
  std::size_t size() const { return records_.size(); }
  bool empty() const { return records_.empty(); }

  void insert_or_assign(const std::string& id, AssetManifest record);
  std::size_t erase(const std::string& id);
  void clear();

  const Entry* entry(const std::string& id) const;
  const std::set<const Entry*, ByName>& by_name() const { return byName_; }
  const std::set<const Entry*, ByCreated>& by_created() const { return byCreated_; }
  const std::set<const Entry*, ByUpdated>& by_updated() const { return byUpdated_; }
  std::size_t count_of_kind(const std::string& kind) const;

  // Entries whose lower-cased name or a lower-cased tag contains `needle` (not empty),
  // in name order. Reads a flat table of the keys, rebuilt on the first search after a
  // change; false when the needle holds a NUL, which the table cannot search for.
  bool search(const std::string& needle, std::vector<const Entry*>& out) const;

  // True when an asset of `kind` other than `except_id` has this normal form of a name
  // (`key` from normalize_name(name, lower)).
  bool name_taken(const std::string& kind, const std::string& key, bool lower,
                  std::optional<std::string_view> except_id) const;

 private:
  struct KindNames {
    std::size_t count = 0;
    std::unordered_map<std::string, std::uint32_t> lower;
    std::unordered_map<std::string, std::uint32_t> exact;
  };
  void index(const AssetManifest& record);
  void unindex(const std::string& id);

  Map records_;
  std::unordered_map<std::string, Entry> entries_;
  std::set<const Entry*, ByName> byName_;
  std::set<const Entry*, ByCreated> byCreated_;
  std::set<const Entry*, ByUpdated> byUpdated_;
  std::unordered_map<std::string, KindNames> kinds_;
  // The search table: every entry's keys, each ended by NUL, in name order.
  mutable bool searchStale_ = true;
  mutable std::string searchText_;
  mutable std::vector<std::size_t> searchEnds_;  // where each entry's keys end
  mutable std::vector<const Entry*> searchRows_;
};

}  // namespace kestrine::library
