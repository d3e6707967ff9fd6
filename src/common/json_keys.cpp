/*
 * Finds keys given twice in a JSON text and ties them to the parsed objects. A SAX pass tracks the
 * path to each open object and records repeats under that object's JSON pointer; the RepeatedKeys
 * constructor then resolves those pointers in the parsed root and keeps the addresses of the
 * objects. Lookups compare addresses, so the root must be the value parsed from the same text, and
 * it must stay alive and in place while the repeats are used.
 */
#include "common/json_keys.h"

#include <algorithm>
#include <set>

namespace kestrine::common {

using Json = nlohmann::json;

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

namespace {

// Walks the text with the SAX reader, keeping each open object's keys. A frame keeps only
// its own step (key or index); a pointer is built only for an object that repeats a key,
// so time and memory stay linear in the text however deep it nests.
class RepeatedKeySax final : public nlohmann::json_sax<Json> {
 public:
  std::map<std::string, std::vector<std::string>> found;
  std::vector<std::pair<std::string, std::string>> in_order;  // (pointer, key)

  bool null() override { return value(); }
  bool boolean(bool) override { return value(); }
  bool number_integer(number_integer_t) override { return value(); }
  bool number_unsigned(number_unsigned_t) override { return value(); }
  bool number_float(number_float_t, const string_t&) override { return value(); }
  bool string(string_t&) override { return value(); }
  bool binary(binary_t&) override { return value(); }
  bool start_object(std::size_t) override {
    open(true);
    return true;
  }
  bool key(string_t& k) override {
    Frame& f = stack_.back();
    // The insert fails when this object already had the key. The search below keeps one entry per
    // key, so a key given three times is listed once.
    if (!f.keys.insert(k).second) {
      std::string at = pointer();
      auto& list = found[at];
      if (std::find(list.begin(), list.end(), k) == list.end()) {
        list.push_back(k);
        in_order.emplace_back(std::move(at), k);
      }
    }
    f.pending_key = k;
    return true;
  }
  bool end_object() override {
    stack_.pop_back();
    return true;
  }
  bool start_array(std::size_t) override {
    open(false);
    return true;
  }
  bool end_array() override {
    stack_.pop_back();
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    // Drops the repeats found before the error; returning false makes sax_parse report failure.
    found.clear();
    in_order.clear();
    return false;
  }

 private:
  struct Frame {
    bool object;
    std::string step;  // this value's key or index in its parent ("" for the top)
    std::set<std::string> keys;
    std::string pending_key;
    std::size_t index = 0;
  };
  static void escape_into(std::string& out, const std::string& key) {
    for (char c : key) {
      // JSON pointer escapes: the key a/b becomes a~1b, so its slash is not read as a new step.
      if (c == '~') out += "~0";
      else if (c == '/') out += "~1";
      else out += c;
    }
  }
  void open(bool object) {
    Frame f{object, {}, {}, {}, 0};
    // The step is worked out before the push, while the top frame is still the parent.
    if (!stack_.empty()) {
      Frame& parent = stack_.back();
      if (parent.object) escape_into(f.step, parent.pending_key);
      else f.step = std::to_string(parent.index++);
    }
    stack_.push_back(std::move(f));
  }
  std::string pointer() const {
    std::string out;
    // Starts at 1 because the top frame has no step. In {"a/b":[0,{"k":1,"k":2}]} the inner
    // object's pointer is /a~1b/1.
    for (std::size_t i = 1; i < stack_.size(); ++i) {
      out += '/';
      out += stack_[i].step;
    }
    return out;
  }
  bool value() {
    // A scalar opens no frame but still takes an array slot, so the index must move on or later
    // elements would get a wrong pointer.
    if (!stack_.empty() && !stack_.back().object) stack_.back().index++;
    return true;
  }
  std::vector<Frame> stack_;
};

}  // namespace

std::map<std::string, std::vector<std::string>> repeated_json_keys(std::string_view text) {
  RepeatedKeySax sax;
  if (!Json::sax_parse(text.begin(), text.end(), &sax)) return {};
  return std::move(sax.found);
}

RepeatedKeys::RepeatedKeys(const Json& root, std::string_view text) {
  RepeatedKeySax sax;
  if (!Json::sax_parse(text.begin(), text.end(), &sax)) return;
  std::map<std::string, const Json*> objects;
  auto object_at = [&](const std::string& pointer) -> const Json* {
    // A pointer that leads nowhere is cached as null, so each pointer is resolved at most once
    // across both loops below.
    auto [it, fresh] = objects.emplace(pointer, nullptr);
    if (fresh) {
      try {
        it->second = &root.at(Json::json_pointer(pointer));
      } catch (const std::exception&) {
        // the repeat was overwritten by a later value of another shape
      }
    }
    return it->second;
  };
  for (auto& [pointer, keys] : sax.found) {
    if (const Json* object = object_at(pointer)) by_object_.emplace(object, std::move(keys));
  }
  for (auto& [pointer, key] : sax.in_order) {
    if (const Json* object = object_at(pointer)) in_order_.emplace_back(object, std::move(key));
  }
}

std::vector<std::pair<const Json*, std::string>> RepeatedKeys::repeats_within(const Json& value) const {
  std::set<const Json*> inside;
  // An explicit stack instead of recursion, so deep nesting does not use up the call stack.
  std::vector<const Json*> todo = {&value};
  while (!todo.empty()) {
    const Json* v = todo.back();
    todo.pop_back();
    if (v->is_object()) inside.insert(v);
    if (v->is_structured()) {
      for (const Json& child : *v) {
        if (child.is_structured()) todo.push_back(&child);
      }
    }
  }
  std::vector<std::pair<const Json*, std::string>> out;
  // Filters the text-ordered list instead of collecting repeats during the walk, because the walk
  // takes the last child first and would lose the text order.
  for (const auto& repeat : in_order_) {
    if (inside.count(repeat.first)) out.push_back(repeat);
  }
  return out;
}

}  // namespace kestrine::common
