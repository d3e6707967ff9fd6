/*
 * Parses JSON request text in one forward pass and writes the numbers straight into float vectors.
 * A cursor over the caller's text holds the position and the first syntax error, and the value
 * readers built on it tell a wrong type, which is noted and skipped, from a syntax error, which
 * stops the pass. Because of that split, a syntax error later in the body wins over a wrong type
 * found earlier. The entry points walk the top-level value, check that nothing follows it, and
 * only then choose the error text. The text must outlive the cursor, which keeps pointers into it.
 */
#include "po32/sample_reader.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <algorithm>

#include "common/json_keys.h"

namespace kestrine::po32 {

using shell::Json;

namespace {

// Bounds the recursion of skip_value, which takes one call per nested array or object, so deep
// text cannot exhaust the stack. Depth starts at 0 for the value being skipped: 512 nested arrays
// pass and the 513th is refused.
constexpr int kMaxDepth = 512;

// Unlike std::isdigit, this ignores the locale and is defined for negative char values.
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A syntax problem, reported with where it was found.
struct SyntaxError {
  std::string message;
  // Points into the parsed text; syntax_reason turns it into a line and column only when the
  // message is needed.
  const char* at;
};

// A position in text it does not own. Parsing methods return false after recording an error
// through fail, so callers can just pass the false upwards.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : begin_(text.data()), p_(text.data()), end_(text.data() + text.size()) {}

  const char* pos() const { return p_; }
  // No range check: callers give a position taken from pos(), or one past a character that peek()
  // has just matched.
  void seek(const char* p) { p_ = p; }
  bool at_end() const { return p_ >= end_; }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
  // Returning '\0' at the end lets callers compare without a bounds check. A real NUL byte looks
  // the same, so the error paths ask at_end() to tell the two apart.
  char peek() const { return p_ < end_ ? *p_ : '\0'; }

  void ws() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
  }

  // The first error is kept and later ones are dropped. It is placed at p_, so a method that scans
  // with its own pointer moves p_ to the bad character before calling this.
  bool fail(std::string message) {
    if (!error_) error_ = SyntaxError{std::move(message), p_};
    return false;
  }
  bool failed() const { return error_.has_value(); }

  // "{message} at line {l} column {c}"
  std::string syntax_reason() const {
    std::size_t line = 1, column = 0;
    for (const char* q = begin_; q < error_->at && q < end_; ++q) {
      if (*q == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    return error_->message + " at line " + std::to_string(line) + " column " + std::to_string(column + 1);
  }

  bool expect(char c, const char* message) {
    // At the end of the text the EOF message replaces the caller's, whichever character was
    // expected.
    if (peek() != c) return fail(at_end() ? "EOF while parsing a value" : message);
    ++p_;
    return true;
  }

  // Scans a JSON number at the cursor and converts it to double.
  bool number(double& out) {
    // The JSON grammar is checked before converting because from_chars takes forms that JSON
    // forbids, such as "1." or "inf". p_ stays on the first character during the scan.
    const char* s = p_;
    const char* q = p_;
    if (q < end_ && *q == '-') ++q;
    if (q >= end_) return fail("EOF while parsing a value");
    // A leading zero ends the integer part. For "01" the number read is 0, and the 1 left behind
    // is refused by whoever expects a separator or the end.
    if (*q == '0') {
      ++q;
    } else if (*q >= '1' && *q <= '9') {
      while (q < end_ && is_digit(*q)) ++q;
    } else {
      p_ = q;
      return fail("invalid number");
    }
    if (q < end_ && *q == '.') {
      ++q;
      if (q >= end_ || !is_digit(*q)) {
        p_ = q;
        return fail("invalid number");
      }
      while (q < end_ && is_digit(*q)) ++q;
    }
    if (q < end_ && (*q == 'e' || *q == 'E')) {
      ++q;
      if (q < end_ && (*q == '+' || *q == '-')) ++q;
      if (q >= end_ || !is_digit(*q)) {
        p_ = q;
        return fail("invalid number");
      }
      while (q < end_ && is_digit(*q)) ++q;
    }
    auto [ptr, ec] = std::from_chars(s, q, out);
    if (ec == std::errc::result_out_of_range) {
      // Underflow reads as zero; overflow is refused like the shell's JSON reader does.
      std::string copy(s, q);
      // from_chars leaves out untouched for both too large and too small values, so strtod tells
      // them apart: 1e400 becomes infinity and is refused, 1e-400 is kept. The copy supplies the
      // terminator strtod needs.
      out = std::strtod(copy.c_str(), nullptr);
      if (std::isinf(out)) {
        p_ = s;
        return fail("number out of range");
      }
    } else if (ec != std::errc() || ptr != q) {
      p_ = s;
      return fail("invalid number");
    }
    p_ = q;
    return true;
  }

  // A sample: the JSON number read as f64 and then narrowed to f32, computed directly for
  // the usual short decimals and through `number` for the rest.
  bool sample(float& out) {
    // Scans with q and moves p_ only on success, so every fallback to slow_sample starts again at
    // the first character of the number.
    const char* q = p_;
    const bool negative = q < end_ && *q == '-';
    if (negative) ++q;
    // The value is m x 10^exp10. For 0.0125, the zero after the point only lowers exp10 to -1,
    // then 1, 2 and 5 make m = 125 and exp10 = -4.
    std::uint64_t m = 0;
    int digits = 0, exp10 = 0;
    bool exact = true;  // every significant digit fits in m
    if (q < end_ && *q == '0') {
      ++q;
    } else if (q < end_ && *q >= '1' && *q <= '9') {
      for (; q < end_ && is_digit(*q); ++q) {
        // Nineteen digits are the most that fit for sure: 10^19 - 1 is below 2^64, while twenty
        // digits could overflow m.
        if (digits < 19) {
          m = m * 10 + static_cast<unsigned>(*q - '0');
          ++digits;
        } else {
          exact = false;
        }
      }
    } else {
      return slow_sample(out);
    }
    if (q < end_ && *q == '.') {
      ++q;
      if (q >= end_ || !is_digit(*q)) return slow_sample(out);
      for (; q < end_ && is_digit(*q); ++q) {
        // Zeros before the first significant digit shift the exponent but do not use up the 19
        // digits.
        if (m == 0 && *q == '0') {
          --exp10;
        } else if (digits < 19) {
          m = m * 10 + static_cast<unsigned>(*q - '0');
          ++digits;
          --exp10;
        } else {
          exact = false;
        }
      }
    }
    if (q < end_ && (*q == 'e' || *q == 'E')) {
      ++q;
      bool eneg = false;
      if (q < end_ && (*q == '+' || *q == '-')) eneg = *q++ == '-';
      if (q >= end_ || !is_digit(*q)) return slow_sample(out);
      int e = 0;
      for (; q < end_ && is_digit(*q); ++q) {
        // Stops growing at six digits, at most 999999, so a long exponent cannot overflow the int.
        // The remaining digits are still consumed.
        if (e < 100000) e = e * 10 + (*q - '0');
      }
      exp10 += eneg ? -e : e;
    }
    if (!exact) return slow_sample(out);
    // Zero is settled before the exponent is looked at, so 0e999 is 0. The sign survives: -0 gives
    // -0.0f.
    if (m == 0) {
      out = negative ? -0.0f : 0.0f;
      p_ = q;
      return true;
    }
    // Integers up to 2^53 are exact in a double, and so are powers of ten up to 10^22, because
    // 5^22 is below 2^53.
    if (m <= (std::uint64_t{1} << 53) && exp10 >= -22 && exp10 <= 22) {
      // Both operands exact: one correctly rounded operation gives the f64 reading.
      double d = static_cast<double>(m);
      // Negative exponents divide rather than multiply by 1e-n, which has no exact double. For
      // 0.0125 this is 125 / 1e4.
      d = exp10 < 0 ? d / kPow10[-exp10] : d * kPow10[exp10];
      out = static_cast<float>(negative ? -d : d);
      p_ = q;
      return true;
    }
    // 10^27 is the largest power of ten that is exact in a 64-bit mantissa, since 5^27 still fits
    // in 64 bits and 5^28 does not.
    if (exp10 >= -27 && exp10 <= 27) {
      // 64-bit mantissa: close enough to the decimal that only a value next to an f32
      // rounding midpoint could narrow differently; those take the exact path.
      long double v = static_cast<long double>(m);
      v = exp10 < 0 ? v / kPow10Long[-exp10] : v * kPow10Long[exp10];
      const double a = static_cast<double>(v);
      const float f = static_cast<float>(a);
      // Leaves out zero, subnormals and infinity, where the relative margin used below does not
      // fit; they go to slow_sample.
      if (std::isnormal(f)) {
        const double b = f;
        const auto bits = std::bit_cast<std::uint32_t>(f);
        // For positive floats, adjacent bit patterns are adjacent values, so this steps to the
        // next float on the side of f where a lies. The midpoint between the two is where rounding
        // would switch. For the largest float the upper neighbour is infinity, the comparison
        // below then fails, and the slow path decides.
        const double neighbour = std::bit_cast<float>(a > b ? bits + 1 : bits - 1);
        const double mid = (b + neighbour) / 2;
        // The error in a is near 2^-53 of its value, far inside this 2^-40 margin, while half a
        // float step is about 2^-25 to 2^-24. So few values land within the margin and need the
        // slow path.
        if (std::fabs(a - mid) > std::fabs(mid) * 0x1p-40) {
          out = negative ? -f : f;
          p_ = q;
          return true;
        }
      }
    }
    return slow_sample(out);
  }

  // Reads a string at the cursor (which is on the opening quote), escapes decoded.
  bool string(std::string* out) {
    // With a null out the string is checked but not stored, which is how skip_value uses it.
    // Otherwise text is appended, so the caller clears out first.
    ++p_;
    while (true) {
      // Ordinary bytes are copied a run at a time. The unsigned cast keeps UTF-8 bytes above 0x7F
      // from looking like control characters where char is signed.
      const char* run = p_;
      while (p_ < end_ && *p_ != '"' && *p_ != '\\' && static_cast<unsigned char>(*p_) >= 0x20) ++p_;
      if (out) out->append(run, p_);
      if (p_ >= end_) return fail("EOF while parsing a string");
      const char c = *p_;
      if (c == '"') {
        ++p_;
        return true;
      }
      if (c != '\\') return fail("control character (\\u0000-\\u001F) found while parsing a string");
      ++p_;
      if (p_ >= end_) return fail("EOF while parsing a string");
      const char e = *p_++;
      switch (e) {
        case '"': if (out) out->push_back('"'); break;
        case '\\': if (out) out->push_back('\\'); break;
        case '/': if (out) out->push_back('/'); break;
        case 'b': if (out) out->push_back('\b'); break;
        case 'f': if (out) out->push_back('\f'); break;
        case 'n': if (out) out->push_back('\n'); break;
        case 'r': if (out) out->push_back('\r'); break;
        case 't': if (out) out->push_back('\t'); break;
        case 'u': {
          std::uint32_t cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp < 0xDC00) {
            std::uint32_t low = 0;
            if (end_ - p_ < 2 || p_[0] != '\\' || p_[1] != 'u') return fail("lone leading surrogate in hex escape");
            p_ += 2;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return fail("lone leading surrogate in hex escape");
            // Each half of the pair carries 10 bits. D83D and DE00 give 0x10000 + (0x3D << 10) +
            // 0x200 = 0x1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            return fail("lone leading surrogate in hex escape");
          }
          if (out) append_utf8(*out, cp);
          break;
        }
        default:
          // Steps back so that the error points at the character after the backslash, not past it.
          --p_;
          return fail("invalid escape");
      }
    }
  }

  // Skips one value of any kind, checking its syntax.
  bool skip_value(int depth = 0) {
    ws();
    if (at_end()) return fail("EOF while parsing a value");
    switch (*p_) {
      case '"': return string(nullptr);
      case '{': {
        if (depth >= kMaxDepth) return fail("recursion limit exceeded");
        ++p_;
        ws();
        if (peek() == '}') {
          ++p_;
          return true;
        }
        while (true) {
          ws();
          if (peek() != '"') return fail(at_end() ? "EOF while parsing an object" : "key must be a string");
          if (!string(nullptr)) return false;
          ws();
          if (!expect(':', "expected `:`")) return false;
          if (!skip_value(depth + 1)) return false;
          ws();
          if (peek() == ',') {
            // The loop then insists on a quote, so a trailing comma as in {"a":1,} fails with "key
            // must be a string".
            ++p_;
            continue;
          }
          if (peek() == '}') {
            ++p_;
            return true;
          }
          return fail(at_end() ? "EOF while parsing an object" : "expected `,` or `}`");
        }
      }
      case '[': {
        if (depth >= kMaxDepth) return fail("recursion limit exceeded");
        ++p_;
        ws();
        if (peek() == ']') {
          ++p_;
          return true;
        }
        while (true) {
          if (!skip_value(depth + 1)) return false;
          ws();
          if (peek() == ',') {
            // After a comma another value is required, so [1,] fails at the closing bracket with
            // "expected value".
            ++p_;
            continue;
          }
          if (peek() == ']') {
            ++p_;
            return true;
          }
          return fail(at_end() ? "EOF while parsing a list" : "expected `,` or `]`");
        }
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: {
        double ignored = 0;
        // The number is converted although the result is dropped, so an overflowing 1e400 is
        // refused in an ignored member too.
        if (*p_ == '-' || is_digit(*p_)) return number(ignored);
        return fail("expected value");
      }
    }
  }

  // The shell's description of the value at the cursor, for a wrong-type reason; moves
  // past the value. Empty when the value does not parse (the syntax error is kept).
  std::optional<std::string> type_reason(std::string_view expected) {
    ws();
    const char* s = p_;
    if (!skip_value()) return std::nullopt;
    Json v;
    // skip_value has already checked the contents, so an empty array or object is enough to
    // describe the kind and no tree is built for a long list. Scalars are parsed from the span
    // just skipped.
    if (*s == '[') {
      v = Json::array();
    } else if (*s == '{') {
      v = Json::object();
    } else {
      v = Json::parse(s, p_, nullptr, false);
    }
    return shell::json_type_reason(v, expected);
  }

 private:
  bool literal(std::string_view word) {
    // The length is tested first so the view never reaches past the end. What follows the word is
    // left to the caller: in "truex" the x is refused as a missing separator or trailing text.
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) {
      return fail(at_end() ? "EOF while parsing a value" : "expected value");
    }
    p_ += word.size();
    return true;
  }

  bool hex4(std::uint32_t& out) {
    // Needs four bytes ahead. p_ then moves one digit at a time, so a failure points at the first
    // character that is not hex.
    if (end_ - p_ < 4) return fail("EOF while parsing a string");
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = *p_;
      std::uint32_t d;
      if (h >= '0' && h <= '9') d = static_cast<std::uint32_t>(h - '0');
      else if (h >= 'a' && h <= 'f') d = static_cast<std::uint32_t>(h - 'a' + 10);
      else if (h >= 'A' && h <= 'F') d = static_cast<std::uint32_t>(h - 'A' + 10);
      else return fail("invalid escape");
      out = out * 16 + d;
      ++p_;
    }
    return true;
  }

  // Expects a code point that is not a surrogate; string() has already joined or refused those.
  // For 0x20AC the three-byte branch writes E2 82 AC.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // The reference reading that the shortcuts in sample have to match: decimal to f64, then f64 to
  // f32, rounding twice.
  bool slow_sample(float& out) {
    double v = 0;
    if (!number(v)) return false;
    out = static_cast<float>(v);
    return true;
  }

  // Indexed by the size of the exponent; the last entry must match the 22 limit in sample, and in
  // the next table the 27 limit.
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  // The L suffix matters: without it the entries above 1e22 would be rounded to double before
  // being stored.
  static constexpr long double kPow10Long[] = {1e0L,  1e1L,  1e2L,  1e3L,  1e4L,  1e5L,  1e6L,  1e7L,  1e8L,  1e9L,
                                               1e10L, 1e11L, 1e12L, 1e13L, 1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L,
                                               1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L, 1e27L};

  const char* begin_;
  const char* p_;
  const char* end_;
  // Never cleared, so seeking back does not undo a failure.
  std::optional<SyntaxError> error_;
};

// Outcome of reading one typed value: ok, a reason (wrong type, the value skipped), or a
// syntax error left in the cursor.
enum class Read { ok, reason, syntax };

// A list of numbers into floats. On a wrong type the whole list is skipped so the caller
// can go on checking the rest of the body.
Read samples_value(Cursor& c, std::vector<float>& out, std::string& reason) {
  // Clearing first makes a repeated key replace the earlier list instead of adding to it.
  out.clear();
  c.ws();
  const char* start = c.pos();
  if (c.peek() != '[') {
    auto r = c.type_reason("a sequence");
    if (!r) return Read::syntax;
    reason = *r;
    return Read::reason;
  }
  // Reserved only once a list is known to be there, so a wrong type costs no allocation.
  out.reserve(kSampleReserve);
  c.seek(start + 1);
  const char* first_value = start + 1;
  c.ws();
  if (c.peek() == ']') {
    c.seek(c.pos() + 1);
    return Read::ok;
  }
  while (true) {
    c.ws();
    const char ch = c.peek();
    if (ch == '-' || is_digit(ch)) {
      float v = 0;
      if (!c.sample(v)) return Read::syntax;
      if (out.size() == out.capacity()) {
        // Grow once to what the rest of the text can hold at the length per value seen so
        // far, rather than doubling through fresh memory several times.
        // At least half again, so values shorter than the average (silence) cannot make
        // the growth creep.
        const double per_value = static_cast<double>(c.pos() - first_value) / static_cast<double>(out.size() + 1);
        const auto rest = static_cast<std::size_t>(static_cast<double>(c.remaining()) / std::max(per_value, 1.0) * 1.02);
        out.reserve(out.size() + std::max(rest, out.size() / 2) + 1024);
      }
      out.push_back(v);
    } else {
      // Also reached after a trailing comma, where no value can be parsed and the result is a
      // syntax error.
      auto r = c.type_reason("f32");
      if (!r) return Read::syntax;
      reason = *r;
      out.clear();
      // Goes back to the opening bracket so that a single skip_value passes the whole list and
      // leaves the cursor behind it, where members expects it. A syntax error further on in the
      // list then replaces the type reason.
      c.seek(start);
      return c.skip_value() ? Read::reason : Read::syntax;
    }
    c.ws();
    const char sep = c.peek();
    if (sep == ',') {
      c.seek(c.pos() + 1);
      continue;
    }
    if (sep == ']') {
      c.seek(c.pos() + 1);
      // Many short lists must not each keep the whole reserve.
      if (out.capacity() > 2 * out.size() + 1024) out.shrink_to_fit();
      return Read::ok;
    }
    c.fail(c.at_end() ? "EOF while parsing a list" : "expected `,` or `]`");
    return Read::syntax;
  }
}

// Takes any number that fits a double, zero and negatives included; whether the rate makes sense
// is not judged here.
Read rate_value(Cursor& c, float& out, std::string& reason) {
  c.ws();
  const char ch = c.peek();
  if (ch == '-' || is_digit(ch)) {
    double v = 0;
    if (!c.number(v)) return Read::syntax;
    out = static_cast<float>(v);
    return Read::ok;
  }
  auto r = c.type_reason("f32");
  if (!r) return Read::syntax;
  reason = *r;
  return Read::reason;
}

// Walks the members of an object at the cursor, calling `member(key)` with the cursor on
// each value; `member` must consume the value. Returns false on a syntax error.
template <class F>
bool members(Cursor& c, F&& member) {
  c.ws();
  if (!c.expect('{', "expected value")) return false;
  c.ws();
  if (c.peek() == '}') {
    c.seek(c.pos() + 1);
    return true;
  }
  std::string key;
  while (true) {
    c.ws();
    if (c.peek() != '"') return c.fail(c.at_end() ? "EOF while parsing an object" : "key must be a string");
    // string() appends, so the buffer reused between members must be emptied.
    key.clear();
    if (!c.string(&key)) return false;
    c.ws();
    if (!c.expect(':', "expected `:`")) return false;
    // A false from the callback has to mean that the cursor holds a syntax error, because the
    // entry points then call syntax_reason. Wrong types are kept by the callback itself, which
    // returns true. Repeated keys are passed on each time.
    if (!member(key)) return false;
    c.ws();
    if (c.peek() == ',') {
      c.seek(c.pos() + 1);
      continue;
    }
    if (c.peek() == '}') {
      c.seek(c.pos() + 1);
      return true;
    }
    return c.fail(c.at_end() ? "EOF while parsing an object" : "expected `,` or `}`");
  }
}

// Run after the top-level value; without it, text such as {} x would be accepted.
bool finish_body(Cursor& c) {
  c.ws();
  if (!c.at_end()) return c.fail("trailing characters");
  return true;
}

// One element of the takes list: an object by field name, or [samples, sampleRate].
Read take_value(Cursor& c, TakeInput& out, std::string& reason) {
  c.ws();
  // Holds the first non-syntax problem of this element. Reading goes on after it, so the cursor
  // ends behind the element and syntax errors are still found.
  std::string first_reason;
  // Turns a Read into "keep going": a reason is noted if it is the first, and only a syntax error
  // gives false.
  auto note = [&](Read r, std::string& why) {
    if (r == Read::reason && first_reason.empty()) first_reason = why;
    return r != Read::syntax;
  };
  if (c.peek() == '{') {
    bool have_samples = false, have_rate = false;
    const bool ok = members(c, [&](const std::string& key) {
      std::string why;
      if (key == "samples" || key == "sampleRate") {
        bool& seen = key == "samples" ? have_samples : have_rate;
        // A repeated field is an error inside a take, unlike the repeated top-level keys in
        // read_take_args. Its value is still read below to move the cursor on.
        if (seen && first_reason.empty()) first_reason = common::duplicate_field(key);
        seen = true;
        Read r = key == "samples" ? samples_value(c, out.samples, why) : rate_value(c, out.sampleRate, why);
        return note(r, why);
      }
      return c.skip_value();
    });
    if (!ok) return Read::syntax;
    if (first_reason.empty() && !have_samples) first_reason = "missing field `samples`";
    if (first_reason.empty() && !have_rate) first_reason = "missing field `sampleRate`";
  } else if (c.peek() == '[') {
    c.seek(c.pos() + 1);
    std::size_t n = 0;
    c.ws();
    if (c.peek() == ']') {
      c.seek(c.pos() + 1);
    } else {
      while (true) {
        std::string why;
        if (n == 0) {
          if (!note(samples_value(c, out.samples, why), why)) return Read::syntax;
        } else if (n == 1) {
          if (!note(rate_value(c, out.sampleRate, why), why)) return Read::syntax;
        } else if (!c.skip_value()) {
          return Read::syntax;
        }
        ++n;
        c.ws();
        if (c.peek() == ',') {
          c.seek(c.pos() + 1);
          continue;
        }
        if (!c.expect(']', "expected `,` or `]`")) return Read::syntax;
        break;
      }
    }
    // Length is judged after all elements are consumed, and an earlier type reason takes
    // precedence. The element [[0.5]] has n = 1 and gives "invalid length 1".
    if (first_reason.empty() && n < 2) {
      first_reason = "invalid length " + std::to_string(n) + ", expected struct TakeInput with 2 elements";
    }
    if (first_reason.empty() && n > 2) {
      first_reason = "invalid length " + std::to_string(n) + ", expected fewer elements in array";
    }
  } else {
    auto r = c.type_reason("struct TakeInput");
    if (!r) return Read::syntax;
    first_reason = *r;
  }
  if (!first_reason.empty()) {
    reason = first_reason;
    return Read::reason;
  }
  return Read::ok;
}

Read takes_value(Cursor& c, std::vector<TakeInput>& out, std::string& reason) {
  out.clear();
  c.ws();
  if (c.peek() != '[') {
    auto r = c.type_reason("a sequence");
    if (!r) return Read::syntax;
    reason = *r;
    return Read::reason;
  }
  c.seek(c.pos() + 1);
  out.reserve(kTakeReserve);
  c.ws();
  if (c.peek() == ']') {
    c.seek(c.pos() + 1);
    return Read::ok;
  }
  std::string first_reason;
  while (true) {
    TakeInput take;
    std::string why;
    Read r = take_value(c, take, why);
    // The syntax error is already in the cursor, so reason stays unset.
    if (r == Read::syntax) return r;
    if (r == Read::reason && first_reason.empty()) first_reason = why;
    // After a refused element the rest is only checked for syntax; no samples are kept.
    if (first_reason.empty()) out.push_back(std::move(take));
    c.ws();
    if (c.peek() == ',') {
      c.seek(c.pos() + 1);
      continue;
    }
    if (!c.expect(']', "expected `,` or `]`")) return Read::syntax;
    break;
  }
  if (!first_reason.empty()) {
    // Drops the takes accepted before the refused one, so the caller gets the whole list or
    // nothing.
    out.clear();
    reason = first_reason;
    return Read::reason;
  }
  return Read::ok;
}

// Looks only at the first character that is not white space. An empty or blank body gives false,
// which sends the callers to the shell's own error text.
bool is_object_body(std::string_view body) {
  for (char ch : body) {
    if (ch == ' ' || ch == '\n' || ch == '\r' || ch == '\t') continue;
    return ch == '{';
  }
  return false;
}

}  // namespace

std::string read_sample_array(std::string_view text, std::vector<float>& out) {
  Cursor c(text);
  std::string reason;
  Read r = samples_value(c, out, reason);
  // If the array is fine but text follows it, finish_body records the error and control falls
  // through to syntax_reason. After a syntax error out may still hold the values read before it.
  if (r == Read::ok && finish_body(c)) return {};
  if (r == Read::reason) return reason;
  return c.syntax_reason();
}

std::optional<TakeInput> read_take_args(const shell::Request& req, std::string& error) {
  if (req.raw_body || !is_object_body(req.json_body)) {
    // Called for the text it puts in error; the result is not used.
    shell::arg_value(req, "samples", error);  // the shell's bytes-payload or missing-key text
    return std::nullopt;
  }
  Cursor c(req.json_body);
  TakeInput take;
  // Keys read by name; a repeated key keeps its last value, as in the parsed arguments.
  std::optional<std::string> samples_reason, rate_reason;
  bool have_samples = false, have_rate = false;
  bool ok = members(c, [&](const std::string& key) {
    std::string why;
    if (key == "samples") {
      have_samples = true;
      // Forgets the reason from an earlier copy of the key, so
      // {"samples":1,"samples":[0.5],"sampleRate":44100} is accepted.
      samples_reason.reset();
      Read r = samples_value(c, take.samples, why);
      if (r == Read::reason) samples_reason = why;
      return r != Read::syntax;
    }
    if (key == "sampleRate") {
      have_rate = true;
      rate_reason.reset();
      Read r = rate_value(c, take.sampleRate, why);
      if (r == Read::reason) rate_reason = why;
      return r != Read::syntax;
    }
    return c.skip_value();
  });
  ok = ok && finish_body(c);
  // Syntax errors are reported under "samples" wherever in the body they occur.
  if (!ok) {
    error = shell::invalid_args("samples", req.command, c.syntax_reason());
    return std::nullopt;
  }
  const std::string missing = "command " + req.command + " missing required key ";
  // The order is fixed: problems with samples are reported before those with sampleRate, whichever
  // key came first in the body.
  if (!have_samples) {
    error = shell::invalid_args("samples", req.command, missing + "samples");
  } else if (samples_reason) {
    error = shell::invalid_args("samples", req.command, *samples_reason);
  } else if (!have_rate) {
    error = shell::invalid_args("sampleRate", req.command, missing + "sampleRate");
  } else if (rate_reason) {
    error = shell::invalid_args("sampleRate", req.command, *rate_reason);
  } else {
    return take;
  }
  return std::nullopt;
}

std::optional<std::vector<TakeInput>> read_takes_arg(const shell::Request& req, std::string& error) {
  if (req.raw_body || !is_object_body(req.json_body)) {
    shell::arg_value(req, "takes", error);
    return std::nullopt;
  }
  Cursor c(req.json_body);
  std::vector<TakeInput> takes;
  std::optional<std::string> reason;
  bool have = false;
  bool ok = members(c, [&](const std::string& key) {
    // Other keys are checked for syntax and otherwise ignored.
    if (key != "takes") return c.skip_value();
    have = true;
    // As in read_take_args, the last copy of the key decides; takes_value empties the list before
    // refilling it.
    reason.reset();
    std::string why;
    Read r = takes_value(c, takes, why);
    if (r == Read::reason) reason = why;
    return r != Read::syntax;
  });
  // Trailing text is looked for only if the members parsed, and finding some counts as a syntax
  // error ahead of a missing key or wrong type.
  ok = ok && finish_body(c);
  if (!ok) {
    error = shell::invalid_args("takes", req.command, c.syntax_reason());
  } else if (!have) {
    error = shell::invalid_args("takes", req.command, "command " + req.command + " missing required key takes");
  } else if (reason) {
    error = shell::invalid_args("takes", req.command, *reason);
  } else {
    return takes;
  }
  return std::nullopt;
}

}  // namespace kestrine::po32
