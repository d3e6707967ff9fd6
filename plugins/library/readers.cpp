/*
 * Turns parsed JSON arguments into typed records, or into a text saying why they do not fit. A
 * record reader first calls fields, which checks the outer shape and gives one pointer per
 * declared key; the reader then converts the members by position and returns at the first one that
 * fails. Those positions are plain numbers, so a key list and the indices used after it must
 * change together. The pointers lead into the caller's JSON, while the finished records hold their
 * own values.
 */
#include "readers.h"

#include <span>

#include "library/record_enums.h"
#include "shell/shell.h"

namespace kestrine::libsvc {

namespace lib = kestrine::library;

std::string type_error(const Json& v, std::string_view expected) { return shell::json_type_reason(v, expected); }

// The reason is handed over for the helper to fill and is used only when no list comes back.
Read<std::vector<std::string>> read_texts(const Json& v) {
  std::string reason;
  if (auto texts = shell::json_string_list(v, reason)) return std::move(*texts);
  return ReadError(std::move(reason));
}

namespace {

// The values of a record's declared keys (nullptr when absent), read from its object
// or from its array form.
struct Fields {
  // One slot per declared key, in the order of the key list. The pointers borrow from the value
  // given to fields, which must outlive them.
  std::vector<const Json*> at;
  // Null only when the key is absent; an explicit JSON null gives a real pointer. Testing x[i]
  // therefore lets a null through to the member's converter, while has(i) treats it as absent.
  const Json* operator[](std::size_t i) const { return at[i]; }
  // Present and not null.
  bool has(std::size_t i) const { return at[i] && !at[i]->is_null(); }
};

// A required key must be present, but fields does not look at its value: a null there passes and
// is left to the member's own reader.
struct Key {
  std::string_view name;
  bool required;
};

// Accepts an object, matched by key name, or an array, matched by position. In an object a
// repeated declared key is reported before a missing one, and the first missing key in list order
// is the one named.
Read<Fields> fields(const Json& v, const common::RepeatedKeys& repeats, std::string_view record,
                   std::initializer_list<Key> keys) {
  Fields f;
  f.at.assign(keys.size(), nullptr);
  const std::string expected = "struct " + std::string(record);
  if (v.is_object()) {
    // Limits the repeat check to declared keys, so an unknown key given twice is skipped like
    // other unknown keys.
    auto declared = [&](std::string_view key) {
      for (const Key& k : keys) {
        if (k.name == key) return true;
      }
      return false;
    };
    if (auto repeated = repeats.first_declared(v, declared)) return common::duplicate_field(*repeated);
    std::size_t i = 0;
    for (const Key& k : keys) {
      auto it = v.find(std::string(k.name));
      if (it != v.end()) f.at[i] = &*it;
      else if (k.required) return "missing field `" + std::string(k.name) + "`";
      ++i;
    }
    return f;
  }
  if (v.is_array()) {
    // Becomes the position of the last required key, not the number of required ones. In
    // ImportRequest provenance is the seventh of eight keys, so an array needs seven or eight
    // elements, and the optional ones before it must be filled, if only with null.
    std::size_t required = 0, i = 0;
    for (const Key& k : keys) {
      ++i;
      if (k.required) required = i;
    }
    // With no required key the lower bound is 0: an empty array is a valid AssetQuery that keeps
    // the defaults.
    if (v.size() < required || v.size() > keys.size()) {
      return "invalid length " + std::to_string(v.size()) + ", expected " + expected + " with " +
             std::to_string(keys.size()) + " elements";
    }
    // Slots past the end of a shorter array stay null and so read as absent.
    for (std::size_t j = 0; j < v.size(); ++j) f.at[j] = &v[j];
    return f;
  }
  return type_error(v, expected);
}

// Goes by the alternative's index: 0 is the value, 1 the ReadError. Call it before err or take,
// since std::get throws on the wrong alternative.
template <class T>
bool failed(const Read<T>& r) {
  return r.index() == 1;
}
// Moves the text out, so that a failure from one Read type can be returned as the failure of
// another. The source is spent afterwards.
template <class T>
ReadError err(Read<T>& r) {
  return std::move(std::get<1>(r));
}
template <class T>
T take(Read<T>& r) {
  return std::move(std::get<0>(r));
}

Read<std::string> string_of(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  // ReadError is spelled out because a bare std::string would become the success alternative of
  // Read<std::string>, and the error text would pass as the value.
  return ReadError(type_error(v, "a string"));
}

// Takes the slot pointer as it is: an absent key and a null both give an empty optional. An empty
// text is still a text and gives a set optional.
Read<std::optional<std::string>> opt_string_of(const Json* v) {
  if (!v || v->is_null()) return std::optional<std::string>();
  if (v->is_string()) return std::optional<std::string>(v->get<std::string>());
  return ReadError(type_error(*v, "a string"));
}

// No conversions: 0, 1, "true" and null are refused.
Read<bool> bool_of(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  return type_error(v, "a boolean");
}

Read<std::uint64_t> u64_of(const Json& v) {
  // The parser stores non-negative integers as unsigned, so a parsed -1 falls to the next test and
  // is reported as an invalid value. A 1.0 is a float and ends as a type error.
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) return "invalid value: integer `" + v.dump() + "`, expected u64";
  return type_error(v, "u64");
}

// A value of a fixed set: its text, or an object whose one key is the text with a null value.
Read<std::size_t> variant_of(const Json& v, std::string_view enum_name, std::span<const std::string_view> names) {
  // The result is the position in names, which most callers cast straight to an enum, so that list
  // must follow the enumerators' values. Matching is exact, and {"refuse": null} reads the same as
  // "refuse".
  std::string text;
  if (v.is_string()) {
    text = v.get<std::string>();
  } else if (v.is_object() && v.size() == 1 && v.begin().value().is_null()) {
    text = v.begin().key();
  } else {
    return type_error(v, "enum " + std::string(enum_name));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == text) return i;
  }
  std::string msg = "unknown variant `" + text + "`, expected ";
  // Two names are joined as "expected `kind-rule` or `refuse`"; other counts give a list, as in
  // "expected one of `name`, `created`, `updated`".
  if (names.size() == 2) {
    msg += "`" + std::string(names[0]) + "` or `" + std::string(names[1]) + "`";
  } else {
    msg += "one of ";
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (i) msg += ", ";
      msg += "`" + std::string(names[i]) + "`";
    }
  }
  return msg;
}

// The positions here, in kNameClashes and in kSorts are cast to their enums. Reordering a list
// would still compile but would give the texts other meanings.
constexpr std::string_view kRelocations[] = {"keep-both", "none", "in-place-shorter"};
constexpr std::string_view kNameClashes[] = {"kind-rule", "refuse"};
constexpr std::string_view kSorts[] = {"name", "created", "updated"};
// Not cast: read_op_resolution only asks whether the position is 0.
constexpr std::string_view kResolutions[] = {"committed", "interrupted"};

}  // namespace

// Optional members that are absent keep the defaults of KindRegistration itself.
Read<lib::KindRegistration> read_kind_registration(const Json& v, const common::RepeatedKeys& repeats) {
  auto f = fields(v, repeats, "KindRegistration",
                  {{"id", true}, {"label", true}, {"relocation", false}, {"maxNameBytes", false},
                   {"caseInsensitiveNames", false}, {"appItemsToLibrary", false}});
  if (failed(f)) return err(f);
  Fields x = take(f);
  lib::KindRegistration k;
  // Dereferenced without a test because id is required: fields would already have failed without
  // it.
  auto id = string_of(*x[0]);
  if (failed(id)) return err(id);
  k.id = take(id);
  auto label = string_of(*x[1]);
  if (failed(label)) return err(label);
  k.label = take(label);
  // Tested with x[2], not has(2), so an explicit null reaches variant_of and is refused. The two
  // booleans below behave the same way.
  if (x[2]) {
    auto r = variant_of(*x[2], "Relocation", kRelocations);
    if (failed(r)) return err(r);
    k.relocation = static_cast<lib::Relocation>(std::get<0>(r));
  }
  if (x.has(3)) {
    const Json& m = *x[3];
    // The range is checked before the narrowing cast: 4294967295 is accepted, while 4294967296 is
    // refused instead of wrapping to 0.
    if (m.is_number_unsigned() && m.get<std::uint64_t>() <= 0xFFFFFFFFull) {
      k.maxNameBytes = static_cast<std::uint32_t>(m.get<std::uint64_t>());
    } else if (m.is_number_integer() || m.is_number_unsigned()) {
      return "invalid value: integer `" + m.dump() + "`, expected u32";
    } else {
      return type_error(m, "u32");
    }
  }
  if (x[4]) {
    auto b = bool_of(*x[4]);
    if (failed(b)) return err(b);
    k.caseInsensitiveNames = std::get<0>(b);
  }
  if (x[5]) {
    auto b = bool_of(*x[5]);
    if (failed(b)) return err(b);
    k.appItemsToLibrary = std::get<0>(b);
  }
  return k;
}

// One bad element fails the whole list, and the text does not say which element it was. An empty
// array gives an empty list.
Read<std::vector<lib::KindRegistration>> read_kind_registrations(const Json& v, const common::RepeatedKeys& repeats) {
  if (!v.is_array()) return type_error(v, "a sequence");
  std::vector<lib::KindRegistration> out;
  for (const auto& e : v) {
    auto k = read_kind_registration(e, repeats);
    if (failed(k)) return err(k);
    out.push_back(take(k));
  }
  return out;
}

Read<lib::NameClash> read_name_clash(const Json& v) {
  auto r = variant_of(v, "NameClash", kNameClashes);
  if (failed(r)) return err(r);
  return static_cast<lib::NameClash>(std::get<0>(r));
}

Read<lib::Completeness> read_completeness(const Json& v) {
  auto r = variant_of(v, "Completeness", lib::completeness_spellings());
  if (failed(r)) return err(r);
  // The position in completeness_spellings becomes the enumerator's value, so the two must keep
  // the same order.
  return static_cast<lib::Completeness>(std::get<0>(r));
}

Read<lib::ProvenanceMethod> read_provenance_method(const Json& v) {
  auto r = variant_of(v, "ProvenanceMethod", lib::provenance_method_spellings());
  if (failed(r)) return err(r);
  return static_cast<lib::ProvenanceMethod>(std::get<0>(r));
}

Read<lib::MemberSource> read_member_source(const Json& v) {
  // The forms are tried in the order file, staged, move; the first whose key holds a text wins.
  if (v.is_object()) {
    static constexpr std::pair<std::string_view, lib::MemberSource::Kind> kForms[] = {
        {"file", lib::MemberSource::Kind::File},
        {"staged", lib::MemberSource::Kind::Staged},
        {"move", lib::MemberSource::Kind::Move}};
    for (const auto& [key, kind] : kForms) {
      auto it = v.find(std::string(key));
      // A key whose value is not a text is passed over, not refused: {"file": 1, "staged": "a"}
      // gives the Staged form. Extra keys are ignored.
      if (it != v.end() && it->is_string()) return lib::MemberSource{kind, it->get<std::string>()};
    }
  }
  // The same text serves a value that is not an object and an object with no usable key.
  return std::string("data did not match any variant of untagged enum MemberSource");
}

Read<std::vector<lib::MemberInput>> read_member_inputs(const Json& v, const common::RepeatedKeys& repeats) {
  if (!v.is_array()) return type_error(v, "a sequence");
  std::vector<lib::MemberInput> out;
  for (const auto& e : v) {
    // With three required keys, the array form must have exactly three elements. The same repeats
    // are consulted for each element.
    auto f = fields(e, repeats, "MemberInput", {{"source", true}, {"path", true}, {"role", true}});
    if (failed(f)) return err(f);
    Fields x = take(f);
    lib::MemberInput m;
    auto src = read_member_source(*x[0]);
    if (failed(src)) return err(src);
    m.source = take(src);
    auto path = string_of(*x[1]);
    if (failed(path)) return err(path);
    m.path = take(path);
    auto role = string_of(*x[2]);
    if (failed(role)) return err(role);
    m.role = take(role);
    out.push_back(std::move(m));
  }
  return out;
}

Read<lib::ImportRequest> read_import_request(const Json& v, const common::RepeatedKeys& repeats) {
  auto f = fields(v, repeats, "ImportRequest",
                  {{"kind", true}, {"name", true}, {"members", true}, {"metadata", false}, {"tags", false},
                   {"completeness", false}, {"provenance", true}, {"onNameClash", false}});
  if (failed(f)) return err(f);
  Fields x = take(f);
  lib::ImportRequest r;
  auto kind = string_of(*x[0]);
  if (failed(kind)) return err(kind);
  r.kind = take(kind);
  auto name = string_of(*x[1]);
  if (failed(name)) return err(name);
  r.name = take(name);
  auto members = read_member_inputs(*x[2], repeats);
  if (failed(members)) return err(members);
  r.members = take(members);
  // A given null is stored as the metadata, unlike tags and completeness below, where null counts
  // as absent.
  if (x[3]) r.metadata = *x[3];
  if (x.has(4)) {
    auto tags = read_texts(*x[4]);
    if (failed(tags)) return err(tags);
    r.tags = take(tags);
  }
  if (x.has(5)) {
    auto c = read_completeness(*x[5]);
    if (failed(c)) return err(c);
    r.completeness = std::get<0>(c);
  }
  {
    // The nested record has its own key list and its own positions, read through p. Its members
    // are stored directly on the request, while its errors name ProvenanceInput.
    auto pf = fields(*x[6], repeats, "ProvenanceInput",
                     {{"method", true}, {"appId", true}, {"appVersion", true}, {"deviceInstanceId", false},
                      {"sourceLocator", false}});
    if (failed(pf)) return err(pf);
    Fields p = take(pf);
    auto method = read_provenance_method(*p[0]);
    if (failed(method)) return err(method);
    r.method = std::get<0>(method);
    auto appId = string_of(*p[1]);
    if (failed(appId)) return err(appId);
    r.appId = take(appId);
    auto appVersion = string_of(*p[2]);
    if (failed(appVersion)) return err(appVersion);
    r.appVersion = take(appVersion);
    auto device = opt_string_of(p[3]);
    if (failed(device)) return err(device);
    r.deviceInstanceId = take(device);
    auto locator = opt_string_of(p[4]);
    if (failed(locator)) return err(locator);
    r.sourceLocator = take(locator);
  }
  if (x.has(7)) {
    auto c = read_name_clash(*x[7]);
    if (failed(c)) return err(c);
    r.onNameClash = std::get<0>(c);
  }
  return r;
}

Read<lib::AssetQuery> read_asset_query(const Json& v, const common::RepeatedKeys& repeats) {
  auto f = fields(v, repeats, "AssetQuery",
                  {{"kind", false}, {"search", false}, {"tag", false}, {"deviceInstanceId", false}, {"sort", false},
                   {"descending", false}, {"offset", false}, {"limit", false}});
  if (failed(f)) return err(f);
  Fields x = take(f);
  lib::AssetQuery q;
  // In the order of the first four keys, since i indexes both this array and the slots. Changing
  // one order without the other would put a text in the wrong filter.
  std::optional<std::string>* texts[] = {&q.kind, &q.search, &q.tag, &q.deviceInstanceId};
  for (std::size_t i = 0; i < 4; ++i) {
    auto s = opt_string_of(x[i]);
    if (failed(s)) return err(s);
    *texts[i] = take(s);
  }
  if (x[4]) {
    auto s = variant_of(*x[4], "AssetSort", kSorts);
    if (failed(s)) return err(s);
    q.sort = static_cast<lib::AssetSort>(std::get<0>(s));
  }
  if (x[5]) {
    auto b = bool_of(*x[5]);
    if (failed(b)) return err(b);
    q.descending = std::get<0>(b);
  }
  // A null offset is refused, while a null limit below means no limit was given. A limit of 0 is
  // kept as a set value of 0.
  if (x[6]) {
    auto n = u64_of(*x[6]);
    if (failed(n)) return err(n);
    q.offset = std::get<0>(n);
  }
  if (x.has(7)) {
    auto n = u64_of(*x[7]);
    if (failed(n)) return err(n);
    q.limit = std::get<0>(n);
  }
  return q;
}

// Absent and null both leave a member unset, so a null metadata does not arrive as a value here,
// unlike in read_import_request. An empty tags list does arrive, as a set but empty list.
Read<AssetUpdate> read_asset_update(const Json& v, const common::RepeatedKeys& repeats) {
  auto f = fields(v, repeats, "AssetUpdate", {{"metadata", false}, {"tags", false}, {"completeness", false}});
  if (failed(f)) return err(f);
  Fields x = take(f);
  AssetUpdate u;
  if (x.has(0)) u.metadata = *x[0];
  if (x.has(1)) {
    auto t = read_texts(*x[1]);
    if (failed(t)) return err(t);
    u.tags = take(t);
  }
  if (x.has(2)) {
    auto c = read_completeness(*x[2]);
    if (failed(c)) return err(c);
    u.completeness = std::get<0>(c);
  }
  return u;
}

Read<DeviceSighting> read_device_sighting(const Json& v, const common::RepeatedKeys& repeats) {
  auto f = fields(v, repeats, "DeviceSighting",
                  {{"familyId", true}, {"modelId", true}, {"name", true}, {"serial", false}});
  if (failed(f)) return err(f);
  Fields x = take(f);
  DeviceSighting s;
  // Matches the first three keys by position; serial, the fourth, is read apart because it may be
  // absent.
  std::string* texts[] = {&s.familyId, &s.modelId, &s.name};
  for (std::size_t i = 0; i < 3; ++i) {
    auto t = string_of(*x[i]);
    if (failed(t)) return err(t);
    *texts[i] = take(t);
  }
  auto serial = opt_string_of(x[3]);
  if (failed(serial)) return err(serial);
  s.serial = take(serial);
  return s;
}

// Both members are optional, so {} and [] succeed and give a target with neither set. In
// read_op_begin that still counts as a target being given.
Read<lib::RestoreTarget> read_restore_target(const Json& v, const common::RepeatedKeys& repeats) {
  auto f = fields(v, repeats, "RestoreTarget", {{"locator", false}, {"slot", false}});
  if (failed(f)) return err(f);
  Fields x = take(f);
  lib::RestoreTarget t;
  auto locator = opt_string_of(x[0]);
  if (failed(locator)) return err(locator);
  t.locator = take(locator);
  auto slot = opt_string_of(x[1]);
  if (failed(slot)) return err(slot);
  t.slot = take(slot);
  return t;
}

Read<OpBegin> read_op_begin(const Json& v, const common::RepeatedKeys& repeats) {
  auto f = fields(v, repeats, "OpBegin",
                  {{"kind", true}, {"destructive", true}, {"assetId", false}, {"entryId", false},
                   {"deviceInstanceId", false}, {"target", false}, {"detail", false}});
  if (failed(f)) return err(f);
  Fields x = take(f);
  OpBegin b;
  auto kind = variant_of(*x[0], "OpKind", lib::op_kind_spellings());
  if (failed(kind)) return err(kind);
  b.kind = static_cast<lib::OpKind>(std::get<0>(kind));
  auto d = bool_of(*x[1]);
  if (failed(d)) return err(d);
  b.destructive = std::get<0>(d);
  std::optional<std::string>* texts[] = {&b.assetId, &b.entryId, &b.deviceInstanceId};
  for (std::size_t i = 0; i < 3; ++i) {
    // Slots 0 and 1 hold kind and destructive, so the three texts start at slot 2 and end at slot
    // 4.
    auto s = opt_string_of(x[2 + i]);
    if (failed(s)) return err(s);
    *texts[i] = take(s);
  }
  if (x.has(5)) {
    auto t = read_restore_target(*x[5], repeats);
    if (failed(t)) return err(t);
    b.target = take(t);
  }
  // has is not needed: an absent key leaves detail null, and copying a given null gives the same
  // result.
  if (x[6]) b.detail = *x[6];
  return b;
}

Read<lib::OpState> read_op_state(const Json& v) {
  auto r = variant_of(v, "OpState", lib::op_state_spellings());
  if (failed(r)) return err(r);
  return static_cast<lib::OpState>(std::get<0>(r));
}

// Narrower than read_op_state: only the two texts of kResolutions are accepted, and another
// state's spelling is refused as an unknown variant.
Read<lib::OpState> read_op_resolution(const Json& v) {
  auto r = variant_of(v, "OpResolution", kResolutions);
  if (failed(r)) return err(r);
  // Mapped by hand because positions in kResolutions are not OpState values; 0 is "committed" and
  // the only other position is "interrupted".
  return std::get<0>(r) == 0 ? lib::OpState::Committed : lib::OpState::Interrupted;
}

}  // namespace kestrine::libsvc
