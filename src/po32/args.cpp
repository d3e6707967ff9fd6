/*
 * Converts JSON command arguments into typed values, or into an error text that tells the caller
 * what was wrong. Small scalar readers fill an output reference and set a reason on failure;
 * record readers combine them through tables of fields, and list readers apply one of them per
 * element. The exported functions at the end choose a reader and pass it to the required or the
 * optional path, which looks up the key and wraps the bare reason with key and command name.
 * Reading stops at the first failure, and a half-filled result is dropped rather than returned.
 * Nothing is shared between calls.
 */
#include "po32/args.h"

#include <algorithm>
#include <functional>
#include <span>

#include "common/json_keys.h"

namespace kestrine::po32 {

using shell::Json;
using shell::Request;

namespace {

// Field names the records declare; a repeated one is refused (other keys are ignored).
bool declared_field(std::string_view name) {
  // Together with kParamNames this must cover the field names in the tables below, except those of
  // a take, which take_field handles. A field added to a table but not here would have its repeats
  // go unreported, and one of the values would be used silently.
  static constexpr std::string_view record_fields[] = {"instrument", "left",     "right",    "morph",
                                                       "step",       "fillRate", "accent",   "patternNumber",
                                                       "steps"};
  return std::find(kParamNames.begin(), kParamNames.end(), name) != kParamNames.end() ||
         std::find(std::begin(record_fields), std::end(record_fields), name) != std::end(record_fields);
}

// Accepts integers as well as fractions, so 1 and 1.0 both give 1.0f; the double is narrowed to
// float precision. On failure `out` keeps its earlier value.
bool read_f32(const Json& v, float& out, std::string& reason) {
  if (v.is_number()) {
    out = static_cast<float>(v.get<double>());
    return true;
  }
  reason = shell::json_type_reason(v, "f32");
  return false;
}

bool read_u8(const Json& v, std::uint8_t& out, std::string& reason) {
  if (v.is_number_unsigned() || v.is_number_integer()) {
    // The range is checked before the narrowing cast, which would otherwise wrap 256 to 0. So 255
    // passes, while 256 and -1 are reported as an invalid value. A number written as 3.0 is held
    // as a float, never enters this branch and gets the type reason instead.
    if (v.is_number_unsigned() ? v.get<std::uint64_t>() <= 255 : (v.get<std::int64_t>() >= 0 && v.get<std::int64_t>() <= 255)) {
      out = static_cast<std::uint8_t>(v.get<std::int64_t>());
      return true;
    }
    reason = "invalid value: integer `" + v.dump() + "`, expected u8";
    return false;
  }
  reason = shell::json_type_reason(v, "u8");
  return false;
}

bool read_bool(const Json& v, bool& out, std::string& reason) {
  if (v.is_boolean()) {
    out = v.get<bool>();
    return true;
  }
  reason = shell::json_type_reason(v, "a boolean");
  return false;
}

// Null is a valid way to say "no value" and clears `out`. A field that is absent altogether never
// reaches this reader, so `out` then stays as its owner initialised it.
bool read_optional_f32(const Json& v, std::optional<float>& out, std::string& reason) {
  if (v.is_null()) {
    out.reset();
    return true;
  }
  float f = 0;
  if (!read_f32(v, f, reason)) return false;
  out = f;
  return true;
}

// One row of a record's table. `required` concerns absence only: a required field given as null
// still goes to `read`, which decides whether null is acceptable. The readers built below capture
// the output record by reference, so a table must not outlive the call that builds it.
struct Field {
  std::string_view name;
  bool required;
  std::function<bool(const Json&, std::string&)> read;
};

// A record as an object (by key) or as an array of its values in field order; optional
// fields may only trail the array.
bool read_record(const Json& v, std::string_view record, std::span<const Field> fields, std::string& reason) {
  if (v.is_object()) {
    // Present fields are read before missing ones are looked for, so a bad value is reported ahead
    // of an absent field. For InstrumentPatch, {"instrument": 300} fails on the 300 and not on the
    // missing `left`. Among several bad values the table order decides, not the order in the JSON.
    for (const Field& f : fields) {
      auto it = v.find(std::string(f.name));
      if (it != v.end() && !f.read(*it, reason)) return false;
    }
    for (const Field& f : fields) {
      if (f.required && !v.contains(std::string(f.name))) {
        reason = "missing field `" + std::string(f.name) + "`";
        return false;
      }
    }
    return true;
  }
  if (v.is_array()) {
    const std::size_t n = v.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // InstrumentPatch has four fields with only `morph` optional: three elements are accepted,
      // while two give "invalid length 2, expected struct InstrumentPatch with 4 elements".
      // Skipping with `continue` instead of returning keeps checking later rows, so a required
      // field after an optional one would still be noticed.
      if (i >= n) {
        if (!fields[i].required) continue;
        reason = "invalid length " + std::to_string(n) + ", expected struct " + std::string(record) + " with " +
                 std::to_string(fields.size()) + " elements";
        return false;
      }
      if (!fields[i].read(v[i], reason)) return false;
    }
    // Surplus elements are checked last, so a bad value within the known fields is reported before
    // the excess length. Unlike unknown object keys, extra array elements are refused, since they
    // have no name to ignore them by.
    if (n > fields.size()) {
      reason = "invalid length " + std::to_string(n) + ", expected fewer elements in array";
      return false;
    }
    return true;
  }
  reason = shell::json_type_reason(v, "struct " + std::string(record));
  return false;
}

template <class T>
bool read_list(const Json& v, std::vector<T>& out, const std::function<bool(const Json&, T&, std::string&)>& read_one,
               std::string& reason) {
  if (!v.is_array()) {
    reason = shell::json_type_reason(v, "a sequence");
    return false;
  }
  out.clear();
  out.reserve(v.size());
  for (const Json& e : v) {
    // A fresh item for each element keeps an optional field left out of one record from inheriting
    // the value of the record before it. An empty array is valid and gives an empty list.
    T item{};
    if (!read_one(e, item, reason)) return false;
    out.push_back(std::move(item));
  }
  return true;
}

// Builds the table from kParamNames, whose order must match the slots of `values`: name i fills
// slot i. Every row is required, so the array form needs exactly kParamCount numbers. The lambda
// copies `i` because it runs after the loop has ended, but refers to `out`.
bool read_params(const Json& v, Params& out, std::string& reason) {
  std::vector<Field> fields;
  fields.reserve(kParamCount);
  for (std::size_t i = 0; i < kParamCount; ++i)
    fields.push_back({kParamNames[i], true, [&out, i](const Json& x, std::string& r) { return read_f32(x, out.values[i], r); }});
  return read_record(v, "Params", fields, reason);
}

bool read_instrument_patch(const Json& v, InstrumentPatch& out, std::string& reason) {
  const Field fields[] = {
      {"instrument", true, [&](const Json& x, std::string& r) { return read_u8(x, out.instrument, r); }},
      {"left", true, [&](const Json& x, std::string& r) { return read_params(x, out.left, r); }},
      {"right", true, [&](const Json& x, std::string& r) { return read_params(x, out.right, r); }},
      {"morph", false, [&](const Json& x, std::string& r) { return read_optional_f32(x, out.morph, r); }},
  };
  return read_record(v, "InstrumentPatch", fields, reason);
}

bool read_step_input(const Json& v, StepInput& out, std::string& reason) {
  const Field fields[] = {
      {"step", true, [&](const Json& x, std::string& r) { return read_u8(x, out.step, r); }},
      {"instrument", true, [&](const Json& x, std::string& r) { return read_u8(x, out.instrument, r); }},
      {"fillRate", true, [&](const Json& x, std::string& r) { return read_u8(x, out.fillRate, r); }},
      {"accent", true, [&](const Json& x, std::string& r) { return read_bool(x, out.accent, r); }},
      {"morph", false, [&](const Json& x, std::string& r) { return read_optional_f32(x, out.morph, r); }},
  };
  return read_record(v, "StepInput", fields, reason);
}

bool read_pattern_input(const Json& v, PatternInput& out, std::string& reason) {
  const Field fields[] = {
      {"patternNumber", true, [&](const Json& x, std::string& r) { return read_u8(x, out.patternNumber, r); }},
      {"steps", true,
       [&](const Json& x, std::string& r) { return read_list<StepInput>(x, out.steps, read_step_input, r); }},
  };
  return read_record(v, "PatternInput", fields, reason);
}

bool read_samples(const Json& v, std::vector<float>& out, std::string& reason) {
  return read_list<float>(v, out, read_f32, reason);
}

bool read_take_input(const Json& v, TakeInput& out, std::string& reason) {
  const Field fields[] = {
      {"samples", true, [&](const Json& x, std::string& r) { return read_samples(x, out.samples, r); }},
      {"sampleRate", true, [&](const Json& x, std::string& r) { return read_f32(x, out.sampleRate, r); }},
  };
  return read_record(v, "TakeInput", fields, reason);
}

// The repeat check for takes uses this narrower set, so only a take's own two names count as
// declared there.
bool take_field(std::string_view name) { return name == "samples" || name == "sampleRate"; }

// A required argument: present, not repeated inside, and read by `read`.
template <class T>
std::optional<T> read_required(const Request& req, std::string_view key, std::string& error,
                               const std::function<bool(const Json&, T&, std::string&)>& read,
                               bool (*declared)(std::string_view) = declared_field) {
  // With no value to read, the error left by arg_value is passed on unchanged.
  const Json* v = shell::arg_value(req, key, error);
  if (!v) return std::nullopt;
  // The parsed `args` keep one value per key, so a repeat is found in the body text; a
  // plain list of numbers holds no key to repeat.
  if (declared) {
    // This runs before the value is read because a repeat would otherwise go unseen: in
    // {"step":1,"step":2} the parsed object holds a single valid `step` and would read without
    // complaint. It also means a repeat is reported ahead of a bad type.
    if (auto dup = common::RepeatedKeys(req.args, req.json_body).first_declared_within(*v, declared)) {
      error = shell::invalid_args(key, req.command, common::duplicate_field(*dup));
      return std::nullopt;
    }
  }
  T out{};
  std::string reason;
  if (!read(*v, out, reason)) {
    error = shell::invalid_args(key, req.command, reason);
    return std::nullopt;
  }
  return out;
}

// An optional argument: absent or null gives an empty inner value; a bytes payload is
// refused like any argument read.
template <class T>
std::optional<std::optional<T>> read_optional(const Request& req, std::string_view key, std::string& error,
                                              const std::function<bool(const Json&, T&, std::string&)>& read) {
  if (req.raw_body) {
    // Called only for the error text it sets; the returned pointer is of no use here.
    shell::arg_value(req, key, error);
    return std::nullopt;
  }
  // The outer level tells success from failure and the inner one tells whether a value was given.
  // A plain std::nullopt would make the outer level empty and so signal an error, hence the
  // in-place construction around an empty inner value.
  const auto none = std::optional<std::optional<T>>(std::in_place, std::nullopt);
  if (!req.args.is_object()) return none;
  auto it = req.args.find(std::string(key));
  if (it == req.args.end() || it->is_null()) return none;
  T out{};
  std::string reason;
  if (!read(*it, out, reason)) {
    error = shell::invalid_args(key, req.command, reason);
    return std::nullopt;
  }
  return std::optional<T>{std::move(out)};
}

}  // namespace

// Reads from a bare JSON value with no Request at hand, so there is no body text to search for
// repeats, and `reason` comes back without the key and command wrapping of the argument readers.
std::optional<Params> read_params_value(const Json& value, std::string& reason) {
  Params p{};
  if (!read_params(value, p, reason)) return std::nullopt;
  return p;
}

std::optional<std::vector<InstrumentPatch>> read_instruments_arg(const Request& req, std::string_view key,
                                                                 std::string& error) {
  return read_required<std::vector<InstrumentPatch>>(
      req, key, error, [](const Json& v, std::vector<InstrumentPatch>& out, std::string& r) {
        return read_list<InstrumentPatch>(v, out, read_instrument_patch, r);
      });
}

std::optional<Params> read_params_arg(const Request& req, std::string_view key, std::string& error) {
  return read_required<Params>(req, key, error, read_params);
}

std::optional<std::uint8_t> read_u8_arg(const Request& req, std::string_view key, std::string& error) {
  return read_required<std::uint8_t>(req, key, error, read_u8);
}

std::optional<std::vector<StepInput>> read_step_inputs(const Request& req, std::string_view key, std::string& error) {
  return read_required<std::vector<StepInput>>(req, key, error,
                                               [](const Json& v, std::vector<StepInput>& out, std::string& r) {
                                                 return read_list<StepInput>(v, out, read_step_input, r);
                                               });
}

std::optional<std::vector<PatternInput>> read_pattern_inputs_arg(const Request& req, std::string_view key,
                                                                 std::string& error) {
  return read_required<std::vector<PatternInput>>(
      req, key, error, [](const Json& v, std::vector<PatternInput>& out, std::string& r) {
        return read_list<PatternInput>(v, out, read_pattern_input, r);
      });
}

// Here the two fields are separate top-level arguments, not one record. Samples are read first, so
// their error wins when both are bad. Passing nullptr skips the repeat search, as a number list
// and a single number contain no keys.
std::optional<TakeInput> read_take_args(const Request& req, std::string& error) {
  TakeInput take;
  auto samples = read_required<std::vector<float>>(req, "samples", error, read_samples, nullptr);
  if (!samples) return std::nullopt;
  auto rate = read_required<float>(req, "sampleRate", error, read_f32, nullptr);
  if (!rate) return std::nullopt;
  take.samples = std::move(*samples);
  take.sampleRate = *rate;
  return take;
}

// Each take may be an object or a two-element array, samples first and then the rate.
std::optional<std::vector<TakeInput>> read_takes_arg(const Request& req, std::string& error) {
  return read_required<std::vector<TakeInput>>(
      req, "takes", error,
      [](const Json& v, std::vector<TakeInput>& out, std::string& r) { return read_list<TakeInput>(v, out, read_take_input, r); },
      take_field);
}

// Callers must test the outer optional first: empty means failure with `error` set, while an empty
// inner one means no morph was given.
std::optional<std::optional<float>> read_morph_arg(const Request& req, std::string_view key, std::string& error) {
  return read_optional<float>(req, key, error, read_f32);
}

// An empty array is not the same as an absent chain: [] gives a present, empty vector, whereas a
// missing key or null gives no inner value. One element outside 0 to 255 refuses the whole chain.
std::optional<std::optional<std::vector<std::uint8_t>>> read_pattern_chain_arg(const Request& req,
                                                                               std::string_view key,
                                                                               std::string& error) {
  return read_optional<std::vector<std::uint8_t>>(req, key, error,
                                                  [](const Json& v, std::vector<std::uint8_t>& out, std::string& r) {
                                                    return read_list<std::uint8_t>(v, out, read_u8, r);
                                                  });
}

}  // namespace kestrine::po32
