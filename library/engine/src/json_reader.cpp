// A hand-written pull parser: it gives the exact failure messages and positions the
// record rules need, checks duplicate declared keys, and skips undeclared ones.
#include "library/json_reader.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <unicode/utf8.h>

#include "common/json_keys.h"

namespace kestrine::library {
namespace {

// Thrown by the cursor's fail functions from however deep the parse is, and caught in parse_top,
// which turns the offset into a line and column.
struct ReadFailure {
  std::string message;
  std::size_t at;  // bytes consumed when the fault was seen (column source)
};

// The one state that all the readers share: a view of the input, a byte offset and the nesting
// depth. It copies nothing, so the input must outlive it. Each reader starts with the cursor at or
// before its value and leaves it just past that value.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  std::string_view text() const { return s_; }
  // Open to the readers because read_unsigned and read_entry move it back to read a value a second
  // time.
  std::size_t pos = 0;
  int depth = 0;

  [[noreturn]] void fail_here(std::string msg) const { throw ReadFailure{std::move(msg), pos}; }
  // A fault at the byte about to be read: its column is that byte's.
  [[noreturn]] void fail_peek(std::string msg) const {
    // In `[1 2]` the 2 stands at offset 3, so the failure is placed at 4, its column counted from
    // 1. At the end of the input there is no byte to count.
    throw ReadFailure{std::move(msg), pos < s_.size() ? pos + 1 : pos};
  }

  bool eof() const { return pos >= s_.size(); }
  // Has no bounds check: call eof() or next_nonspace() first.
  char peek() const { return s_[pos]; }

  void ws() {
    while (pos < s_.size()) {
      char c = s_[pos];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
      ++pos;
    }
  }

  // Whitespace, then the next byte; EOF fails with "EOF while parsing <what>".
  char next_nonspace(const char* what) {
    ws();
    if (eof()) fail_here(std::string("EOF while parsing ") + what);
    // The byte is only looked at, so the caller still has to consume it.
    return peek();
  }

  void enter() {
    // The readers recurse once per level, so this limit bounds the stack that nested input can
    // use. Each enter needs its leave, except on failure, when the whole parse is given up.
    if (++depth > kJsonDepthLimit) fail_peek("recursion limit exceeded");
  }
  void leave() { --depth; }

  // Only the word itself is checked: `truex` reads as true here, and the x is refused by whatever
  // reads next.
  void literal(std::string_view word) {
    for (char w : word) {
      if (eof()) fail_here("EOF while parsing a value");
      if (peek() != w) fail_peek("expected ident");
      ++pos;
    }
  }

  std::string string_value();
  // The text is a view into the input and only its form has been checked. Whether it fits a type
  // is for the caller to find out.
  struct Number {
    std::string_view text;
    bool negative = false;
    bool is_float = false;
  };
  Number number();

 private:
  std::string_view s_;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes one code point as one to four bytes; U+20AC, for example, becomes E2 82 AC. Surrogates
// never get here, as string_value refuses or joins them first.
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string Cursor::string_value() {
  // The caller has already seen the quote at the cursor, so it is passed over unchecked.
  ++pos;  // opening quote
  std::string out;
  while (true) {
    // Plain bytes are gathered as a run and appended in one go; only a quote, a backslash, a
    // control character or the end of the input breaks the run.
    std::size_t run = pos;
    while (pos < s_.size()) {
      auto c = static_cast<unsigned char>(s_[pos]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      if (c >= 0x80) {
        int32_t i = static_cast<int32_t>(pos);
        UChar32 cp;
        U8_NEXT(s_.data(), i, static_cast<int32_t>(s_.size()), cp);
        // pos has not moved yet, so the column is that of the first byte of the bad sequence.
        if (cp < 0) fail_peek("invalid unicode code point");
        pos = static_cast<std::size_t>(i);
        continue;
      }
      ++pos;
    }
    out.append(s_.substr(run, pos - run));
    if (eof()) fail_here("EOF while parsing a string");
    char c = peek();
    if (c == '"') {
      ++pos;
      return out;
    }
    if (c != '\\') fail_peek("control character (\\u0000-\\u001F) found while parsing a string");
    ++pos;
    if (eof()) fail_here("EOF while parsing a string");
    char e = peek();
    ++pos;
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // Builds the value from exactly four digits, high one first, so `00e9` gives 0xE9. Upper
        // and lower case are both taken.
        auto hex4 = [&]() -> std::uint32_t {
          std::uint32_t v = 0;
          for (int k = 0; k < 4; ++k) {
            if (eof()) fail_here("EOF while parsing a string");
            int h = hex_value(peek());
            if (h < 0) fail_peek("invalid escape");
            v = (v << 4) | static_cast<std::uint32_t>(h);
            ++pos;
          }
          return v;
        };
        std::uint32_t cp = hex4();
        if (cp >= 0xDC00 && cp <= 0xDFFF) fail_here("lone trailing surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos + 1 >= s_.size() || s_[pos] != '\\' || s_[pos + 1] != 'u')
            fail_here("lone leading surrogate in hex escape");
          pos += 2;
          std::uint32_t lo = hex4();
          if (lo < 0xDC00 || lo > 0xDFFF) fail_here("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        append_utf8(out, cp);
        break;
      }
      default:
        // Steps back onto the letter after the backslash, so that the column points at it.
        --pos;
        fail_peek("invalid escape");
    }
  }
}

// Takes the longest text that fits the JSON number form and stops at the first byte that does not;
// that byte is left for the next reader to judge.
Cursor::Number Cursor::number() {
  Number n;
  std::size_t start = pos;
  if (peek() == '-') {
    n.negative = true;
    ++pos;
  }
  auto digit = [&] { return !eof() && peek() >= '0' && peek() <= '9'; };
  if (!digit()) fail_peek("invalid number");
  // A leading zero must stand alone: `012` reads as 0, and the 1 then fails as an unexpected byte.
  if (peek() == '0') {
    ++pos;
  } else {
    while (digit()) ++pos;
  }
  if (!eof() && peek() == '.') {
    ++pos;
    // A point or an exponent makes the number a float even when its value is whole, so `1.0` and
    // `1e2` are refused where an integer is declared.
    n.is_float = true;
    if (!digit()) fail_peek("invalid number");
    while (digit()) ++pos;
  }
  if (!eof() && (peek() == 'e' || peek() == 'E')) {
    ++pos;
    n.is_float = true;
    if (!eof() && (peek() == '+' || peek() == '-')) ++pos;
    if (!digit()) fail_peek("invalid number");
    while (digit()) ++pos;
  }
  n.text = s_.substr(start, pos - start);
  return n;
}

std::string float_text(double d) {
  char buf[40];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  std::string t(buf, r.ptr);
  // Whole values get a `.0` so that messages show them as floats: 5 becomes `5.0`. The n in the
  // set leaves inf and nan as they are.
  if (t.find_first_of(".en") == std::string::npos) t += ".0";
  return t;
}

// The value of a JSON number text; nullopt when it is too large for a double.
// Numbers too small to represent read as zero.
std::optional<double> to_double(std::string_view t) {
  double d = 0;
  auto r = std::from_chars(t.data(), t.data() + t.size(), d);
  // from_chars reports too large and too small with the same code, so the rest of the function
  // works out which it was from the text.
  if (r.ec != std::errc::result_out_of_range) return d;
  // Out of range: overflow when the decimal exponent is positive, else underflow.
  std::size_t i = t.front() == '-' ? 1 : 0;
  long long magnitude = 0;  // digits before the point, after leading zeros
  bool leading = true;
  long long zeros_after_point = 0;
  bool after_point = false;
  for (; i < t.size() && t[i] != 'e' && t[i] != 'E'; ++i) {
    if (t[i] == '.') {
      after_point = true;
      continue;
    }
    if (leading && t[i] == '0') {
      if (after_point) ++zeros_after_point;
      continue;
    }
    leading = false;
    if (!after_point) ++magnitude;
  }
  long long exp = 0;
  if (i < t.size()) {
    std::string_view e = t.substr(i + 1);
    bool neg = !e.empty() && e.front() == '-';
    if (!e.empty() && (e.front() == '-' || e.front() == '+')) e.remove_prefix(1);
    // The cap keeps a very long exponent from overflowing while it stays far beyond the range of a
    // double.
    for (char c : e) exp = std::min<long long>(exp * 10 + (c - '0'), 1000000000LL);
    if (neg) exp = -exp;
  }
  // This is roughly the power of ten of the first non-zero digit. `1e400` gives 1 + 400 = 401 and
  // is too large; `0.001e-400` gives -2 - 400 = -402 and reads as zero.
  long long scale = (magnitude > 0 ? magnitude : -zeros_after_point) + exp;
  if (scale > 0) return std::nullopt;
  // The sign survives underflow, so `-1e-400` reads as -0.0.
  return t.front() == '-' ? -0.0 : 0.0;
}

// Call it with the cursor just past the number, since a failure is reported at the cursor.
double float_value(Cursor& c, std::string_view t) {
  auto d = to_double(t);
  if (!d) c.fail_here("number out of range");
  return *d;
}

bool to_u64(std::string_view digits, std::uint64_t& out) {
  auto r = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  // Both tests are needed: the first refuses values of 2^64 and above, the second refuses text
  // with anything left after the digits.
  return r.ec == std::errc() && r.ptr == digits.data() + digits.size();
}

void skip_value(Cursor& c);
JsonValue any_value(Cursor& c);

// Reads the value at the cursor only to describe it in an "invalid type" message.
[[noreturn]] void type_error(Cursor& c, std::string_view expected) {
  std::string found;
  char ch = c.next_nonspace("a value");
  if (ch == '{') {
    // Maps and sequences fail at their opening bracket without being read. The scalars below are
    // consumed first, so their failure is placed at their end.
    c.fail_peek("invalid type: map, expected " + std::string(expected));
  } else if (ch == '[') {
    c.fail_peek("invalid type: sequence, expected " + std::string(expected));
  } else if (ch == '"') {
    std::string s = c.string_value();
    found = "string \"" + s + "\"";
  } else if (ch == 't') {
    c.literal("true");
    found = "boolean `true`";
  } else if (ch == 'f') {
    c.literal("false");
    found = "boolean `false`";
  } else if (ch == 'n') {
    c.literal("null");
    found = "null";
  } else if (ch == '-' || (ch >= '0' && ch <= '9')) {
    auto n = c.number();
    std::uint64_t u = 0;
    if (!n.is_float && !n.negative && to_u64(n.text, u)) {
      // An integer that fits 64 bits is shown as written; one outside that range is described as
      // floating point, which is also how any_value would read it.
      found = "integer `" + std::string(n.text) + "`";
    } else if (!n.is_float && n.negative) {
      std::int64_t i = 0;
      auto r = std::from_chars(n.text.data(), n.text.data() + n.text.size(), i);
      found = r.ec == std::errc() ? "integer `" + std::string(n.text) + "`"
                                  : "floating point `" + float_text(float_value(c, n.text)) + "`";
    } else {
      found = "floating point `" + float_text(float_value(c, n.text)) + "`";
    }
  } else {
    c.fail_peek("expected value");
  }
  c.fail_here("invalid type: " + found + ", expected " + std::string(expected));
}

// Expects the cursor on the opening bracket. element() is called at each item and must consume
// exactly one value, because the next byte has to be a comma or the closing bracket.
template <class F>
void read_array(Cursor& c, F element) {
  c.enter();
  ++c.pos;  // '['
  char ch = c.next_nonspace("a list");
  if (ch == ']') {
    ++c.pos;
    c.leave();
    return;
  }
  while (true) {
    element();
    ch = c.next_nonspace("a list");
    if (ch == ']') break;
    if (ch != ',') c.fail_peek("expected `,` or `]`");
    ++c.pos;
    ch = c.next_nonspace("a list");
    // Looking past the comma here makes `[1,]` fail as a trailing comma, not as a missing value
    // inside element().
    if (ch == ']') c.fail_peek("trailing comma");
  }
  ++c.pos;
  c.leave();
}

// Calls on_key(key) for each entry with the cursor at the value; on_key must consume it.
template <class F>
void read_object(Cursor& c, F on_key) {
  c.enter();
  ++c.pos;  // '{'
  char ch = c.next_nonspace("an object");
  if (ch == '}') {
    ++c.pos;
    c.leave();
    return;
  }
  while (true) {
    // At the top of each round ch is the byte under the cursor, set either before the loop or
    // after the last comma.
    if (ch != '"') c.fail_peek("key must be a string");
    std::string key = c.string_value();
    ch = c.next_nonspace("an object");
    if (ch != ':') c.fail_peek("expected `:`");
    ++c.pos;
    // Skips the space after the colon, so on_key finds c.pos exactly on the first byte of the
    // value; read_entry stores that offset.
    c.next_nonspace("a value");
    on_key(key);
    ch = c.next_nonspace("an object");
    if (ch == '}') break;
    if (ch != ',') c.fail_peek("expected `,` or `}`");
    ++c.pos;
    ch = c.next_nonspace("an object");
    if (ch == '}') c.fail_peek("trailing comma");
  }
  ++c.pos;
  c.leave();
}

// Skipped input still gets the full syntax and depth checks. Number ranges are not tested, though:
// `1e999` passes under an undeclared key, while any_value refuses it.
void skip_value(Cursor& c) {
  char ch = c.next_nonspace("a value");
  switch (ch) {
    case '{': read_object(c, [&](const std::string&) { skip_value(c); }); return;
    case '[': read_array(c, [&] { skip_value(c); }); return;
    case '"': c.string_value(); return;
    case 't': c.literal("true"); return;
    case 'f': c.literal("false"); return;
    case 'n': c.literal("null"); return;
    default:
      if (ch == '-' || (ch >= '0' && ch <= '9')) {
        c.number();
        return;
      }
      c.fail_peek("expected value");
  }
}

JsonValue any_value(Cursor& c) {
  char ch = c.next_nonspace("a value");
  switch (ch) {
    case '{': {
      JsonValue obj = JsonValue::object();
      // A repeated key inside a free value keeps its last value.
      read_object(c, [&](const std::string& k) { obj[k] = any_value(c); });
      return obj;
    }
    case '[': {
      JsonValue arr = JsonValue::array();
      read_array(c, [&] { arr.push_back(any_value(c)); });
      return arr;
    }
    case '"': return JsonValue(c.string_value());
    case 't': c.literal("true"); return JsonValue(true);
    case 'f': c.literal("false"); return JsonValue(false);
    case 'n': c.literal("null"); return JsonValue(nullptr);
    default: break;
  }
  if (!(ch == '-' || (ch >= '0' && ch <= '9'))) c.fail_peek("expected value");
  auto n = c.number();
  // Integers keep their exact value: non-negative ones as unsigned 64-bit, negative ones as signed
  // 64-bit. Those that fit neither fall through to a double and may lose digits.
  if (!n.is_float) {
    if (!n.negative) {
      std::uint64_t u = 0;
      if (to_u64(n.text, u)) return JsonValue(u);
    } else {
      std::int64_t i = 0;
      auto r = std::from_chars(n.text.data(), n.text.data() + n.text.size(), i);
      if (r.ec == std::errc()) return JsonValue(i);
    }
  }
  return JsonValue(float_value(c, n.text));
}

// ---- typed values ----

std::uint64_t read_unsigned(Cursor& c, std::uint64_t max, std::string_view type_name) {
  // Takes plain integers from 0 to max. Anything else fails with a message that describes what was
  // found.
  char ch = c.next_nonspace("a value");
  if (!(ch == '-' || (ch >= '0' && ch <= '9'))) type_error(c, type_name);
  std::size_t start = c.pos;
  auto n = c.number();
  if (n.is_float) {
    c.fail_here("invalid type: floating point `" + float_text(float_value(c, n.text)) + "`, expected " +
                std::string(type_name));
  }
  if (n.negative) {
    // Goes back to the start of the number, since type_error reads the value again to describe it.
    c.pos = start;
    type_error(c, type_name);  // describes it as an integer or float
  }
  std::uint64_t u = 0;
  // Too large even for 64 bits, so it is described as a float and counts as a wrong type. The next
  // check covers what fits 64 bits but not the field: 4294967296 for a u32 is an invalid value.
  if (!to_u64(n.text, u))
    c.fail_here("invalid type: floating point `" + float_text(float_value(c, n.text)) + "`, expected " +
                std::string(type_name));
  if (u > max) c.fail_here("invalid value: integer `" + std::string(n.text) + "`, expected " + std::string(type_name));
  return u;
}

std::uint64_t read_u64(Cursor& c) { return read_unsigned(c, std::numeric_limits<std::uint64_t>::max(), "u64"); }
std::uint32_t read_u32(Cursor& c) {
  return static_cast<std::uint32_t>(read_unsigned(c, std::numeric_limits<std::uint32_t>::max(), "u32"));
}

bool read_bool(Cursor& c) {
  char ch = c.next_nonspace("a value");
  if (ch == 't') {
    c.literal("true");
    return true;
  }
  if (ch == 'f') {
    c.literal("false");
    return false;
  }
  // type_error does not return, so no value is needed after it.
  type_error(c, "a boolean");
}

std::string read_string(Cursor& c) {
  if (c.next_nonspace("a value") != '"') type_error(c, "a string");
  return c.string_value();
}

// On false only whitespace has been passed and the cursor stands on the value, so the caller can
// go on to read it. Any other word that starts with n fails in literal.
bool take_null(Cursor& c) {
  if (c.next_nonspace("a value") != 'n') return false;
  c.literal("null");
  return true;
}

std::optional<std::string> read_opt_string(Cursor& c) {
  // A null gives the same result as leaving the key out, provided the field starts out empty.
  if (take_null(c)) return std::nullopt;
  return read_string(c);
}

std::optional<std::uint64_t> read_opt_u64(Cursor& c) {
  if (take_null(c)) return std::nullopt;
  return read_u64(c);
}

std::string one_of(std::span<const std::string_view> spellings) {
  std::string out;
  for (std::size_t i = 0; i < spellings.size(); ++i) {
    if (i) out += ", ";
    out += "`";
    out += spellings[i];
    out += "`";
  }
  return out;
}

[[noreturn]] void unknown_variant(Cursor& c, std::string_view value, std::span<const std::string_view> spellings) {
  c.fail_here("unknown variant `" + std::string(value) + "`, expected one of " + one_of(spellings));
}

// parse maps the exact spelling to a value, and spellings serves only the message. An unknown one
// is reported after the closing quote, as the string has been consumed by then.
template <class E>
E read_enum(Cursor& c, std::optional<E> (*parse)(std::string_view), std::span<const std::string_view> spellings) {
  if (c.next_nonspace("a value") != '"') type_error(c, "variant identifier");
  std::string s = c.string_value();
  auto v = parse(s);
  if (!v) unknown_variant(c, s, spellings);
  return *v;
}

template <class F>
void read_list(Cursor& c, F element) {
  // read_array steps over the bracket without testing it, so the type is checked here.
  if (c.next_nonspace("a value") != '[') type_error(c, "a sequence");
  read_array(c, element);
}

std::vector<std::string> read_string_list(Cursor& c) {
  std::vector<std::string> out;
  read_list(c, [&] { out.push_back(read_string(c)); });
  return out;
}

// ---- records ----

// Declared keys of one record; `seen` marks the keys met, refusing a second one.
class Fields {
 public:
  // A key's place in this list is its index, used both by the switch in each reader and by its
  // require call. Adding or moving a name means renumbering both. The names are held as views, so
  // they must outlive the object; the readers pass literals.
  Fields(std::initializer_list<std::string_view> names) : names_(names) {}

  // The index of a declared key, or -1.
  int index(Cursor& c, std::string_view key) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      if (names_[i] == key) {
        if (seen_ & (1u << i)) c.fail_here(common::duplicate_field(key));
        seen_ |= 1u << i;
        return static_cast<int>(i);
      }
    }
    return -1;
  }

  bool has(int i) const { return seen_ & (1u << i); }

  // Checks the required keys in declared order.
  void require(Cursor& c, std::initializer_list<int> required) const {
    // Readers call this after the closing brace, so the first missing key is reported at the end
    // of its record.
    for (int i : required)
      if (!has(i)) c.fail_here("missing field `" + std::string(names_[static_cast<std::size_t>(i)]) + "`");
  }

 private:
  std::vector<std::string_view> names_;
  // One bit per declared key, which limits a record to 32 keys; the largest here, Op, has 18.
  std::uint32_t seen_ = 0;
};

// Keys may come in any order. Undeclared ones are skipped after a syntax check, and on_field must
// consume the value of each declared one, or read_object fails at the next byte.
template <class F>
void read_record(Cursor& c, std::string_view struct_name, Fields& fields, F on_field) {
  if (c.next_nonspace("a value") != '{') type_error(c, "struct " + std::string(struct_name));
  read_object(c, [&](const std::string& key) {
    int i = fields.index(c, key);
    if (i < 0)
      skip_value(c);
    else
      on_field(i);
  });
}

// Shows the pattern of the record readers: start from a default value, fill fields as their keys
// turn up, then require the keys that have no usable default. The content of strings, such as the
// form of a hash, is not checked here.
Member read_member(Cursor& c) {
  Member m;
  Fields f{"path", "hash", "bytes", "role"};
  read_record(c, "Member", f, [&](int i) {
    switch (i) {
      case 0: m.path = read_string(c); break;
      case 1: m.hash = read_string(c); break;
      case 2: m.bytes = read_u64(c); break;
      case 3: m.role = read_string(c); break;
    }
  });
  f.require(c, {0, 1, 2, 3});
  return m;
}

std::vector<Member> read_members(Cursor& c) {
  std::vector<Member> out;
  read_list(c, [&] { out.push_back(read_member(c)); });
  return out;
}

Completeness read_completeness(Cursor& c) {
  return read_enum<Completeness>(c, parse_completeness, completeness_spellings());
}

Provenance read_provenance(Cursor& c) {
  Provenance p;
  Fields f{"method", "at", "appId", "appVersion", "deviceInstanceId", "sourceLocator"};
  read_record(c, "Provenance", f, [&](int i) {
    switch (i) {
      case 0: p.method = read_enum<ProvenanceMethod>(c, parse_provenance_method, provenance_method_spellings()); break;
      case 1: p.at = read_u64(c); break;
      case 2: p.appId = read_string(c); break;
      case 3: p.appVersion = read_string(c); break;
      case 4: p.deviceInstanceId = read_opt_string(c); break;
      case 5: p.sourceLocator = read_opt_string(c); break;
    }
  });
  // The last two keys may be missing or null, and both cases leave the field empty.
  f.require(c, {0, 1, 2, 3});
  return p;
}

AssetManifest read_asset(Cursor& c) {
  AssetManifest a;
  Fields f{"schemaVersion", "id", "kind", "name", "members", "metadata",
           "tags", "completeness", "provenance", "createdAt", "updatedAt"};
  read_record(c, "AssetManifest", f, [&](int i) {
    switch (i) {
      case 0: a.schemaVersion = read_u32(c); break;
      case 1: a.id = read_string(c); break;
      case 2: a.kind = read_string(c); break;
      case 3: a.name = read_string(c); break;
      case 4: a.members = read_members(c); break;
      case 5: a.metadata = any_value(c); break;
      case 6: a.tags = read_string_list(c); break;
      case 7: a.completeness = read_completeness(c); break;
      case 8: a.provenance = read_provenance(c); break;
      case 9: a.createdAt = read_u64(c); break;
      case 10: a.updatedAt = read_u64(c); break;
    }
  });
  // Keys 5, 6 and 7 (metadata, tags and completeness) may be missing and then keep the defaults of
  // AssetManifest. They may not be null where a list or a spelling is read; metadata takes any
  // JSON value.
  f.require(c, {0, 1, 2, 3, 4, 8, 9, 10});
  return a;
}

RestoreTarget read_restore_target(Cursor& c) {
  RestoreTarget t;
  Fields f{"locator", "slot"};
  // Neither key is required, so `{}` is a valid target with both fields empty. With only two keys,
  // every index other than 0 is the slot.
  read_record(c, "RestoreTarget", f, [&](int i) {
    if (i == 0)
      t.locator = read_opt_string(c);
    else
      t.slot = read_opt_string(c);
  });
  return t;
}

DeviceCapture read_capture(Cursor& c) {
  DeviceCapture d;
  Fields f{"deviceInstanceId", "restoreTarget", "members", "metadata", "completeness"};
  read_record(c, "DeviceCapture", f, [&](int i) {
    switch (i) {
      case 0: d.deviceInstanceId = read_string(c); break;
      case 1: d.restoreTarget = read_restore_target(c); break;
      case 2: d.members = read_members(c); break;
      case 3: d.metadata = any_value(c); break;
      case 4: d.completeness = read_completeness(c); break;
    }
  });
  // Metadata and completeness are optional; the restore target must be present, though it may be
  // an empty object.
  f.require(c, {0, 1, 2});
  return d;
}

AppItem read_app_item(Cursor& c) {
  AppItem a;
  Fields f{"origin", "members", "metadata", "completeness"};
  read_record(c, "AppItem", f, [&](int i) {
    switch (i) {
      case 0: {
        // The nested object gets its own Fields, so its keys are tracked apart from those of the
        // item around it.
        Fields of{"appStore", "recordId"};
        read_record(c, "AppOrigin", of, [&](int k) {
          if (k == 0)
            a.origin.appStore = read_string(c);
          else
            a.origin.recordId = read_string(c);
        });
        of.require(c, {0, 1});
        break;
      }
      case 1: a.members = read_members(c); break;
      case 2: a.metadata = any_value(c); break;
      case 3: a.completeness = read_completeness(c); break;
    }
  });
  f.require(c, {0, 1});
  return a;
}

// Reads the entry in two passes, because `type` decides how the content is read and may stand
// after it. The first pass goes over the whole object, fills the plain fields and notes where the
// tag and content values start. The second jumps back to those offsets and reads them by type.
RecycleEntry read_entry(Cursor& c) {
  RecycleEntry e;
  // Undeclared keys are set aside with their value's position; the tag and the
  // content are read from them once the entry's own keys are known.
  struct SetAside {
    std::string key;
    std::size_t pos;
  };
  std::vector<SetAside> aside;
  Fields f{"schemaVersion", "id", "kind", "name", "deletedAt", "expiresAt", "importExpiresAt",
           "pinned", "useGeneration", "legacyKey"};
  if (c.next_nonspace("a value") != '{') type_error(c, "struct RecycleEntry");
  // The depth outside the entry, kept so that the jumps back can restore the right nesting level.
  const int depth = c.depth;
  read_object(c, [&](const std::string& key) {
    int i = f.index(c, key);
    switch (i) {
      case 0: e.schemaVersion = read_u32(c); break;
      case 1: e.id = read_string(c); break;
      case 2: e.kind = read_string(c); break;
      case 3: e.name = read_string(c); break;
      case 4: e.deletedAt = read_u64(c); break;
      case 5: e.expiresAt = read_u64(c); break;
      case 6: e.importExpiresAt = read_opt_u64(c); break;
      case 7: e.pinned = read_bool(c); break;
      case 8: e.useGeneration = read_u64(c); break;
      case 9: e.legacyKey = read_opt_string(c); break;
      default:
        // Noted and then skipped like other undeclared keys, so the first pass reaches the closing
        // brace with all syntax checked.
        if (key == "type" || key == "asset" || key == "capture" || key == "item") aside.push_back({key, c.pos});
        skip_value(c);
    }
  });
  // The entry's own keys are checked first, so a missing one is reported ahead of a bad type or
  // content.
  f.require(c, {0, 1, 2, 3, 4, 5});
  const std::size_t end = c.pos;

  // The one value set aside under `key`; a second one is a duplicate.
  auto find = [&](std::string_view key) -> const SetAside* {
    const SetAside* found = nullptr;
    for (const auto& a : aside) {
      if (a.key != key) continue;
      if (found) {
        // Moves the failure to the second value. Only keys asked for are tested this way: a
        // `capture` in a Library entry is ignored, even when repeated.
        c.pos = a.pos;
        c.fail_here(common::duplicate_field(key));
      }
      found = &a;
    }
    if (!found) c.fail_here("missing field `" + std::string(key) + "`");
    return found;
  };
  // Read a set-aside value where it stands, one level inside the entry.
  auto at = [&](const SetAside* a) {
    c.pos = a->pos;
    // The value sits inside the entry's braces, so it is read one level deeper; the depth limit
    // then falls where it did in the first pass.
    c.depth = depth + 1;
  };

  at(find("type"));
  RecycleType type = read_enum<RecycleType>(c, parse_recycle_type, recycle_type_spellings());
  // Back to the end of the entry, so that a missing content key is reported there and not after
  // the type value.
  c.pos = end;
  switch (type) {
    case RecycleType::Library: at(find("asset")); e.content = read_asset(c); break;
    case RecycleType::DeviceCapture: at(find("capture")); e.content = read_capture(c); break;
    case RecycleType::AppItem: at(find("item")); e.content = read_app_item(c); break;
  }
  // What follows the content inside the entry was checked in the first pass, so reading resumes
  // after the closing brace.
  c.pos = end;
  c.depth = depth;
  return e;
}

Op read_op_record(Cursor& c) {
  Op o;
  Fields f{"schemaVersion", "id", "kind", "state", "destructive", "assetId", "entryId", "entryGeneration",
           "recoveryEntryId", "deviceInstanceId", "target", "objects", "moves", "detail", "error", "history",
           "createdAt", "updatedAt"};
  read_record(c, "Op", f, [&](int i) {
    switch (i) {
      case 0: o.schemaVersion = read_u32(c); break;
      case 1: o.id = read_string(c); break;
      case 2: o.kind = read_enum<OpKind>(c, parse_op_kind, op_kind_spellings()); break;
      case 3: o.state = read_enum<OpState>(c, parse_op_state, op_state_spellings()); break;
      case 4: o.destructive = read_bool(c); break;
      case 5: o.assetId = read_opt_string(c); break;
      case 6: o.entryId = read_opt_string(c); break;
      case 7: o.entryGeneration = read_opt_u64(c); break;
      case 8: o.recoveryEntryId = read_opt_string(c); break;
      case 9: o.deviceInstanceId = read_opt_string(c); break;
      case 10:
        // A null target clears the field; anything else must be a RestoreTarget object.
        if (take_null(c))
          o.target.reset();
        else
          o.target = read_restore_target(c);
        break;
      case 11: o.objects = read_string_list(c); break;
      case 12:
        o.moves.clear();
        read_list(c, [&] {
          MoveRecord m;
          // Made anew for each list item, so keys seen in one move do not count as duplicates in
          // the next.
          Fields mf{"index", "from", "hash", "bytes"};
          read_record(c, "MoveRecord", mf, [&](int k) {
            switch (k) {
              case 0: m.index = read_u64(c); break;
              case 1: m.from = read_string(c); break;
              case 2: m.hash = read_string(c); break;
              case 3: m.bytes = read_u64(c); break;
            }
          });
          mf.require(c, {0, 1, 2, 3});
          o.moves.push_back(std::move(m));
        });
        break;
      case 13: o.detail = any_value(c); break;
      case 14: o.error = read_opt_string(c); break;
      case 15:
        o.history.clear();
        read_list(c, [&] {
          OpTransition t;
          Fields tf{"state", "at"};
          read_record(c, "OpTransition", tf, [&](int k) {
            if (k == 0)
              t.state = read_enum<OpState>(c, parse_op_state, op_state_spellings());
            else
              t.at = read_u64(c);
          });
          tf.require(c, {0, 1});
          o.history.push_back(t);
        });
        break;
      case 16: o.createdAt = read_u64(c); break;
      case 17: o.updatedAt = read_u64(c); break;
    }
  });
  // The ids, target, objects, moves, detail and error depend on the kind of op and may be missing.
  // The history must be there, but an empty list passes.
  f.require(c, {0, 1, 2, 3, 4, 15, 16, 17});
  return o;
}

DeviceInstance read_device(Cursor& c) {
  DeviceInstance d;
  Fields f{"schemaVersion", "id", "familyId", "modelId", "name", "serial", "identity", "createdAt", "lastSeenAt"};
  read_record(c, "DeviceInstance", f, [&](int i) {
    switch (i) {
      case 0: d.schemaVersion = read_u32(c); break;
      case 1: d.id = read_string(c); break;
      case 2: d.familyId = read_string(c); break;
      case 3: d.modelId = read_string(c); break;
      case 4: d.name = read_string(c); break;
      case 5: d.serial = read_opt_string(c); break;
      case 6: d.identity = read_enum<DeviceIdentity>(c, parse_device_identity, device_identity_spellings()); break;
      case 7: d.createdAt = read_u64(c); break;
      case 8: d.lastSeenAt = read_u64(c); break;
    }
  });
  // Only the serial may be missing or null.
  f.require(c, {0, 1, 2, 3, 4, 6, 7, 8});
  return d;
}

LegacyMarker read_marker(Cursor& c) {
  LegacyMarker m;
  Fields f{"schemaVersion", "id", "legacyKey", "entryId", "importedAt"};
  read_record(c, "LegacyMarker", f, [&](int i) {
    switch (i) {
      case 0: m.schemaVersion = read_u32(c); break;
      case 1: m.id = read_string(c); break;
      case 2: m.legacyKey = read_string(c); break;
      case 3: m.entryId = read_string(c); break;
      case 4: m.importedAt = read_u64(c); break;
    }
  });
  f.require(c, {0, 1, 2, 3, 4});
  return m;
}

LibraryInfo read_info(Cursor& c) {
  LibraryInfo r;
  Fields f{"schemaVersion", "libraryId", "createdAt"};
  read_record(c, "LibraryInfo", f, [&](int i) {
    switch (i) {
      case 0: r.schemaVersion = read_u32(c); break;
      case 1: r.libraryId = read_string(c); break;
      case 2: r.createdAt = read_u64(c); break;
    }
  });
  f.require(c, {0, 1, 2});
  return r;
}

// Runs one reader over the whole input and is the single place where a ReadFailure becomes a
// Result. Other exceptions, such as a failed allocation, pass through.
template <class T, class F>
Result<T> parse_top(std::string_view bytes, F read) {
  Cursor c(bytes);
  try {
    T value = read(c);
    c.ws();
    // Only whitespace may follow the value, so two records in a row are refused.
    if (!c.eof()) c.fail_peek("trailing characters");
    return value;
  } catch (const ReadFailure& f) {
    std::size_t line = 1, line_start = 0;
    for (std::size_t i = 0; i < f.at && i < bytes.size(); ++i)
      if (bytes[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    std::size_t column = f.at >= line_start ? f.at - line_start : 0;
    return LibraryError::json(f.message + " at line " + std::to_string(line) + " column " + std::to_string(column));
  }
}

}  // namespace

Result<LibraryInfo> read_library_info(std::string_view b) { return parse_top<LibraryInfo>(b, read_info); }
Result<AssetManifest> read_asset_manifest(std::string_view b) { return parse_top<AssetManifest>(b, read_asset); }
Result<RecycleEntry> read_recycle_entry(std::string_view b) { return parse_top<RecycleEntry>(b, read_entry); }
Result<Op> read_op(std::string_view b) { return parse_top<Op>(b, read_op_record); }
Result<DeviceInstance> read_device_instance(std::string_view b) { return parse_top<DeviceInstance>(b, read_device); }
Result<LegacyMarker> read_legacy_marker(std::string_view b) { return parse_top<LegacyMarker>(b, read_marker); }
// Any JSON value is accepted at the top here, including a bare number or null.
Result<JsonValue> read_json_value(std::string_view b) { return parse_top<JsonValue>(b, any_value); }

// Takes the bare spelling without quotes. There is no input position, so the message matches that
// of read_enum without its line and column.
Result<OpState> op_state_from_str(std::string_view s) {
  if (auto v = parse_op_state(s)) return *v;
  return LibraryError::json("unknown variant `" + std::string(s) + "`, expected one of " + one_of(op_state_spellings()));
}

Result<OpKind> op_kind_from_str(std::string_view s) {
  // Spellings are matched through the same parser as in op records, so both accept the same set.
  if (auto v = parse_op_kind(s)) return *v;
  return LibraryError::json("unknown variant `" + std::string(s) + "`, expected one of " + one_of(op_kind_spellings()));
}

}  // namespace kestrine::library
