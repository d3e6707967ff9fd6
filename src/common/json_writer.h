// One JSON writer for the native side: keys in the order the caller writes them, absent
// optional keys left out by the caller, minimal escaping, no trailing newline; two-space
// indent (Pretty) or no white space (Compact).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kestrine::common {

enum class JsonLayout { Pretty, Compact };

// Builds one JSON text; callers write keys in their record's order.
class JsonWriter {
 public:
  explicit JsonWriter(JsonLayout layout = JsonLayout::Pretty);

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // The key of the next value inside an object.
  void key(std::string_view k);

  void string_value(std::string_view s);
  void u64_value(std::uint64_t v);
  void i64_value(std::int64_t v);
  void double_value(double v);  // shortest round-trip form; not finite: null
  // Shortest form that reads back as the same float, a whole number without a fraction
  // (1, not 1.0), as the PO-32 replies write their numbers; not finite: null.
  void f32_value(float v);
  void f64_value(double v);  // the same form for a double
  // The text nlohmann's dump gives a double (its Grisu2 digits and layout, 0.0001 not 1e-04,
  // 2.0 for a whole number), for replies that have always had that form; not finite: null.
  void nlohmann_double_value(double v);
  void bool_value(bool v);
  void null_value();
  // A free JSON value; objects with keys in ascending byte order.
  void json_value(const nlohmann::json& v);

  // False once a string that is not valid UTF-8 was given: such a record is not stored,
  // because it could never be read back.
  bool ok() const { return ok_; }

  std::string& buffer() { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  void newline_indent(int depth);

  JsonLayout layout_;
  std::string out_;
  std::vector<bool> first_;  // per open container: no entry written yet
  bool ok_ = true;
  bool pending_key_ = false;
};

// Appends `s` as a JSON string with the minimal escaping.
// Returns false (and writes the bytes anyway) when `s` is not valid UTF-8.
bool append_json_string(std::string& out, std::string_view s);

}  // namespace kestrine::common
