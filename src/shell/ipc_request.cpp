#include "shell/ipc_request.h"

#include <glib.h>

#include <cstdint>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <optional>

namespace kestrine::shell {

namespace {

// The JSON library reads strings a character at a time, which makes a call carrying a
// megabyte of base64 cost tens of milliseconds. Big flat objects of plain values (text of
// printable ASCII without escapes, whole non-negative numbers, true, false, null) are read
// here instead; anything else (nesting, escapes, other numbers, repeated keys, bad JSON)
// returns nothing and goes to the library, so both readers give the same tree.
constexpr std::size_t kFastReadFrom = 16 * 1024;

// True when every byte is printable ASCII other than a backslash; sixteen at a time
// where the processor allows, as these texts run to megabytes.
bool printable_without_escapes(const char* p, const char* end) {
#ifdef __SSE2__
  const __m128i low = _mm_set1_epi8(0x1F), high = _mm_set1_epi8(0x7E), slash = _mm_set1_epi8('\\');
  __m128i bad = _mm_setzero_si128();
  for (; end - p >= 16; p += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // Signed compares: bytes from 0x80 up are negative, so they fail "above 0x1F".
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpgt_epi8(v, high),
                                         _mm_or_si128(_mm_cmpeq_epi8(v, slash),
                                                      _mm_cmpeq_epi8(_mm_cmpgt_epi8(v, low), _mm_setzero_si128()))));
  }
  if (_mm_movemask_epi8(bad) != 0) return false;
#endif
  for (; p != end; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (c < 0x20 || c > 0x7E || c == '\\') return false;
  }
  return true;
}

class FlatReader {
 public:
  explicit FlatReader(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  std::optional<Json> read() {
    Json out = Json::object();
    skip_ws();
    if (!eat('{')) return std::nullopt;
    skip_ws();
    if (eat('}')) return finish(std::move(out));
    for (;;) {
      skip_ws();
      auto key = plain_string();
      if (!key) return std::nullopt;
      skip_ws();
      if (!eat(':')) return std::nullopt;
      skip_ws();
      auto value = plain_value();
      if (!value) return std::nullopt;
      auto [it, fresh] = out.get_ref<Json::object_t&>().emplace(std::string(*key), std::move(*value));
      if (!fresh) return std::nullopt;
      skip_ws();
      if (eat('}')) return finish(std::move(out));
      if (!eat(',')) return std::nullopt;
    }
  }

 private:
  std::optional<Json> finish(Json out) {
    skip_ws();
    if (p_ != end_) return std::nullopt;
    return out;
  }

  void skip_ws() {
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool eat(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  std::optional<std::string_view> plain_string() {
    if (!eat('"')) return std::nullopt;
    const char* start = p_;
    const auto* close = static_cast<const char*>(std::memchr(p_, '"', std::size_t(end_ - p_)));
    if (!close) return std::nullopt;
    // An escape (a backslash) or a byte outside printable ASCII sends the text to the library.
    if (!printable_without_escapes(start, close)) return std::nullopt;
    p_ = close + 1;
    return std::string_view(start, std::size_t(close - start));
  }

  bool word(std::string_view w) {
    if (std::size_t(end_ - p_) < w.size() || std::string_view(p_, w.size()) != w) return false;
    p_ += w.size();
    return true;
  }

  std::optional<Json> plain_value() {
    if (p_ == end_) return std::nullopt;
    char c = *p_;
    if (c == '"') {
      auto s = plain_string();
      if (!s) return std::nullopt;
      return Json(std::string(*s));
    }
    if (c >= '0' && c <= '9') {
      // Up to 19 digits always fit in 64 bits; longer numbers are left to the library.
      const char* start = p_;
      std::uint64_t n = 0;
      while (p_ != end_ && *p_ >= '0' && *p_ <= '9') n = n * 10 + std::uint64_t(*p_++ - '0');
      std::size_t digits = std::size_t(p_ - start);
      if (digits > 19 || (digits > 1 && *start == '0')) return std::nullopt;
      if (p_ != end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return std::nullopt;
      return Json(n);
    }
    if (word("true")) return Json(true);
    if (word("false")) return Json(false);
    if (word("null")) return Json(nullptr);
    return std::nullopt;
  }

  const char* p_;
  const char* end_;
};

}  // namespace

std::optional<Json> read_flat_json_object(std::string_view text) { return FlatReader(text).read(); }

BuiltRequest make_ipc_request(std::string command, std::string_view content_type, Bytes body,
                              std::vector<std::pair<std::string, std::string>> headers) {
  BuiltRequest out;
  Request req;
  req.command = std::move(command);
  req.headers = std::move(headers);
  std::string base(content_type.substr(0, content_type.find(';')));
  while (!base.empty() && base.back() == ' ') base.pop_back();
  if (g_ascii_strcasecmp(base.c_str(), "application/json") == 0) {
    req.json_body.assign(reinterpret_cast<const char*>(body.data()), body.size());
    Bytes().swap(body);
    // The JSON readers take a NUL byte for the end of the text and would ignore what
    // follows it; no JSON text holds one, so the body is refused as any other bad JSON.
    if (req.json_body.find('\0') != std::string::npos) {
      out.error_json = Json("invalid JSON arguments for command `" + req.command + "`").dump();
      return out;
    }
    // Before any reader sees it: every reader and every copy of a value recurses per level.
    if (json_too_deep(req.json_body)) {
      out.error_json =
          Json("invalid JSON arguments for command `" + req.command + "`: " + json_too_deep_reason()).dump();
      return out;
    }
    if (!req.json_body.empty()) {
      std::optional<Json> flat;
      if (req.json_body.size() >= kFastReadFrom) flat = read_flat_json_object(req.json_body);
      Json args = flat ? std::move(*flat) : Json::parse(req.json_body, nullptr, false);
      if (args.is_discarded()) {
        out.error_json = Json("invalid JSON arguments for command `" + req.command + "`").dump();
        return out;
      }
      req.args = std::move(args);
    }
  } else {
    req.raw_body = true;
    req.body = std::move(body);
  }
  out.request = std::move(req);
  return out;
}

}  // namespace kestrine::shell
