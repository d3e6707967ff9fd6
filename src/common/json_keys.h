// The one check for a key given twice in a JSON object. A parsed value keeps only the
// last of a repeated key, so the repeat is found in the text and tied back to the
// parsed objects; readers then refuse a declared key with `duplicate_field`.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrine::common {

// "duplicate field `<key>`": the text every record reader gives for a repeated key.
std::string duplicate_field(std::string_view key);

// Keys given more than once in each object of a JSON text, by the object's JSON
// pointer ("" for the top level), in the order the repeats appear. Empty for text that
// does not parse.
std::map<std::string, std::vector<std::string>> repeated_json_keys(std::string_view text);

// The repeats of a text, tied to the objects of the value parsed from it.
class RepeatedKeys {
 public:
  RepeatedKeys() = default;  // no repeats
  RepeatedKeys(const nlohmann::json& root, std::string_view text);

  // The first key given twice in `object` (in the order the repeats appear in the
  // text) for which `declared(key)` is true; undeclared keys may repeat.
  template <class IsDeclared>
  std::optional<std::string> first_declared(const nlohmann::json& object, IsDeclared declared) const {
    auto it = by_object_.find(&object);
    if (it == by_object_.end()) return std::nullopt;
    for (const std::string& repeated : it->second) {
      if (declared(std::string_view(repeated))) return repeated;
    }
    return std::nullopt;
  }
  // The first key given twice in `value` or in any object nested in it, in the order the
  // repeats appear in the text, for which `declared(key)` is true.
  template <class IsDeclared>
  std::optional<std::string> first_declared_within(const nlohmann::json& value, IsDeclared declared) const {
    if (in_order_.empty()) return std::nullopt;
    for (const auto& [object, key] : repeats_within(value)) {
      if (declared(std::string_view(key))) return key;
    }
    return std::nullopt;
  }
  bool empty() const { return by_object_.empty(); }

 private:
  std::vector<std::pair<const nlohmann::json*, std::string>> repeats_within(const nlohmann::json& value) const;

  std::map<const nlohmann::json*, std::vector<std::string>> by_object_;
  // Every repeat as (object, key), in the order the repeats appear in the text.
  std::vector<std::pair<const nlohmann::json*, std::string>> in_order_;
};

}  // namespace kestrine::common
