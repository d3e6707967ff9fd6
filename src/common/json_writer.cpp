/*
 * Builds JSON text in one string as the calls arrive, with no tree in between. Value methods pass
 * through before_value, which either uses up the key just written or adds the comma and indent an
 * array element needs. first_ holds one flag per open container, so its size is also the nesting
 * depth. The methods rely on callers to pair each begin with its end and to write a key before
 * each value in an object. Invalid UTF-8 in a key or string clears ok_ for good, while writing
 * goes on.
 */
#include "common/json_writer.h"

#include <charconv>
#include <cmath>

#include <unicode/utf8.h>

namespace kestrine::common {

namespace {
constexpr std::string_view kIndent = "  ";
}

bool append_json_string(std::string& out, std::string_view s) {
  static const char* hex = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the pending unescaped run
  bool has_high = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) has_high = true;
    // Bytes that need no escape, including those of UTF-8 sequences, stay in the run and are
    // copied in one go.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += hex[c >> 4];
        out += hex[c & 0xF];
    }
  }
  out.append(s.substr(run));
  out += '"';
  // Pure ASCII is valid UTF-8, so the decoding pass runs only after a byte of 0x80 or above was
  // seen.
  if (!has_high) return true;
  int32_t i = 0;
  const auto n = static_cast<int32_t>(s.size());
  while (i < n) {
    UChar32 cp;
    U8_NEXT(s.data(), i, n, cp);
    // U8_NEXT sets a negative code point for an ill-formed sequence.
    if (cp < 0) return false;
  }
  return true;
}

JsonWriter::JsonWriter(JsonLayout layout) : layout_(layout) { out_.reserve(128); }

void JsonWriter::newline_indent(int depth) {
  if (layout_ == JsonLayout::Compact) return;
  out_ += '\n';
  for (int i = 0; i < depth; ++i) out_ += kIndent;
}

// Separator and indent before an array element; object entries get theirs in key().
void JsonWriter::before_value() {
  // key() has already written the comma and indent, so the value follows on the same line.
  if (pending_key_) {
    pending_key_ = false;
    return;
  }
  if (first_.empty()) return;  // top-level value
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  newline_indent(static_cast<int>(first_.size()));
}

void JsonWriter::key(std::string_view k) {
  if (!first_.back()) out_ += ',';
  first_.back() = false;
  newline_indent(static_cast<int>(first_.size()));
  if (!append_json_string(out_, k)) ok_ = false;
  out_ += layout_ == JsonLayout::Pretty ? ": " : ":";
  pending_key_ = true;
}

void JsonWriter::begin_object() {
  before_value();
  out_ += '{';
  first_.push_back(true);
}

void JsonWriter::end_object() {
  bool empty = first_.back();
  first_.pop_back();
  // With the container popped, the size is the parent's depth, which lines the bracket up with the
  // line that opened it. An empty container stays on one line as {}.
  if (!empty) newline_indent(static_cast<int>(first_.size()));
  out_ += '}';
}

void JsonWriter::begin_array() {
  before_value();
  out_ += '[';
  first_.push_back(true);
}

void JsonWriter::end_array() {
  bool empty = first_.back();
  first_.pop_back();
  if (!empty) newline_indent(static_cast<int>(first_.size()));
  out_ += ']';
}

void JsonWriter::string_value(std::string_view s) {
  before_value();
  if (!append_json_string(out_, s)) ok_ = false;
}

void JsonWriter::u64_value(std::uint64_t v) {
  before_value();
  // The longest 64-bit value takes 20 characters. to_chars writes no terminator, so r.ptr marks
  // the end.
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::i64_value(std::int64_t v) {
  before_value();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, r.ptr);
}

void JsonWriter::double_value(double v) {
  // Returns ahead of before_value because null_value calls it itself; a second call would add an
  // extra comma in an array.
  if (!std::isfinite(v)) return null_value();
  before_value();
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  std::string_view text(buf, static_cast<std::size_t>(r.ptr - buf));
  out_ += text;
  // Keep a float a float when it reads back: 2.0, not 2.
  if (text.find_first_of(".e") == std::string_view::npos) out_ += ".0";
}

namespace {
// to_chars without a format gives the shortest text that reads back as the same value.
template <class F>
void append_shortest(std::string& out, F v) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}
}  // namespace

void JsonWriter::f32_value(float v) {
  if (!std::isfinite(v)) return null_value();
  before_value();
  append_shortest(out_, v);
}

void JsonWriter::f64_value(double v) {
  if (!std::isfinite(v)) return null_value();
  before_value();
  append_shortest(out_, v);
}

void JsonWriter::nlohmann_double_value(double v) {
  if (!std::isfinite(v)) return null_value();
  before_value();
  out_ += nlohmann::json(v).dump();
}

void JsonWriter::bool_value(bool v) {
  before_value();
  out_ += v ? "true" : "false";
}

void JsonWriter::null_value() {
  before_value();
  out_ += "null";
}

void JsonWriter::json_value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::null: return null_value();
    case nlohmann::json::value_t::boolean: return bool_value(v.get<bool>());
    // Unsigned numbers have their own case so that values above the int64 maximum keep their
    // digits.
    case nlohmann::json::value_t::number_unsigned: return u64_value(v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_integer: return i64_value(v.get<std::int64_t>());
    case nlohmann::json::value_t::number_float: return double_value(v.get<double>());
    case nlohmann::json::value_t::string: return string_value(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
      begin_array();
      for (const auto& e : v) json_value(e);
      return end_array();
    case nlohmann::json::value_t::object:
      // The object is a std::map: iteration is ascending byte order of the keys.
      begin_object();
      for (const auto& [k, e] : v.items()) {
        key(k);
        json_value(e);
      }
      return end_object();
    // Binary and discarded values have no JSON form and become null.
    default: return null_value();
  }
}

}  // namespace kestrine::common
