#include "shell/loopback_screen.h"

#include <cstdint>

namespace kestrine::shell {

namespace {

bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!': case '#': case '$': case '%': case '&': case '\'': case '*': case '+': case '-': case '.':
    case '^': case '_': case '`': case '|': case '~':
      return true;
    default:
      return false;
  }
}

// A request target's bytes: visible ASCII and anything past it (a reader that takes
// raw UTF-8 sees it whole); no space, control or DEL.
bool is_target_char(unsigned char c) { return c > 0x20 && c != 0x7f; }

// A field value's bytes: visible, spaces, tabs, and anything past ASCII.
bool is_value_char(unsigned char c) { return c == '\t' || (c >= 0x20 && c != 0x7f); }

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

HeadScreen refuse(unsigned status, std::string_view reason) {
  HeadScreen r;
  r.verdict = HeadScreen::Verdict::refuse;
  r.status = status;
  r.reason = reason;
  return r;
}

constexpr std::string_view kBadLine = "malformed request line";
constexpr std::string_view kBadField = "malformed header field";

// Where the line starting at `at` ends: the index of its LF, npos when not yet in, or a
// refusal for a CR that is not followed by LF.
struct LineEnd {
  std::size_t lf = std::string_view::npos;
  bool bad_cr = false;
};
LineEnd line_end(std::string_view b, std::size_t at) {
  for (std::size_t i = at; i < b.size(); ++i) {
    if (b[i] == '\n') return {i, false};
    if (b[i] == '\r' && i + 1 < b.size() && b[i + 1] != '\n') return {std::string_view::npos, true};
  }
  return {};
}

// The line from `at` to its LF, without the CR before it.
std::string_view line_text(std::string_view b, std::size_t at, std::size_t lf) {
  std::size_t end = lf > at && b[lf - 1] == '\r' ? lf - 1 : lf;
  return b.substr(at, end - at);
}

// Checks a request line as far as it has arrived; `complete` when its line end is in.
// Returns the refusal reason, or empty when it is well formed so far.
std::string_view check_request_line(std::string_view line, bool complete) {
  std::size_t i = 0;
  while (i < line.size() && is_tchar(static_cast<unsigned char>(line[i]))) ++i;
  if (i == line.size()) return complete ? kBadLine : std::string_view();
  if (i == 0 || line[i] != ' ') return kBadLine;
  std::size_t t = ++i;
  while (i < line.size() && is_target_char(static_cast<unsigned char>(line[i]))) ++i;
  if (i == line.size()) return complete ? kBadLine : std::string_view();
  if (i == t || line[i] != ' ') return kBadLine;
  std::string_view version = line.substr(i + 1);
  constexpr std::string_view kForm = "HTTP/d.d";
  if (version.size() > kForm.size()) return kBadLine;
  for (std::size_t k = 0; k < version.size(); ++k) {
    const char c = version[k];
    const bool ok = kForm[k] == 'd' ? c >= '0' && c <= '9' : c == kForm[k];
    if (!ok) return kBadLine;
  }
  return complete && version.size() != kForm.size() ? kBadLine : std::string_view();
}

}  // namespace

HeadScreen screen_head(std::string_view b) {
  std::size_t at = 0;
  // One empty line before a request is passed over (a client may end a body with one).
  if (b.substr(0, 2) == "\r\n") at = 2;
  else if (b.substr(0, 1) == "\n") at = 1;

  LineEnd end = line_end(b, at);
  if (end.bad_cr) return refuse(400, kBadLine);
  const bool line_in = end.lf != std::string_view::npos;
  std::string_view line = line_in ? line_text(b, at, end.lf) : b.substr(at);
  if (!line_in && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (line.size() > kMaxRequestLine) return refuse(414, "request line too long");
  if (std::string_view why = check_request_line(line, line_in); !why.empty()) return refuse(400, why);
  if (!line_in) return {};

  int hosts = 0, lengths = 0, encodings = 0;
  const std::size_t fields_start = end.lf + 1;
  for (at = fields_start;;) {
    end = line_end(b, at);
    if (end.bad_cr) return refuse(400, kBadField);
    if (end.lf == std::string_view::npos) {
      if (b.size() - fields_start > kMaxHeaderBytes) return refuse(431, "request header fields too large");
      // What has arrived of the field must already be well formed.
      std::string_view part = b.substr(at);
      if (!part.empty() && part.back() == '\r') part.remove_suffix(1);
      if (!part.empty() && (part.front() == ' ' || part.front() == '\t')) return refuse(400, "folded header line");
      std::size_t i = 0;
      while (i < part.size() && is_tchar(static_cast<unsigned char>(part[i]))) ++i;
      if (i < part.size() && part[i] != ':') return refuse(400, kBadField);
      for (std::size_t k = i + 1; k < part.size(); ++k) {
        if (!is_value_char(static_cast<unsigned char>(part[k]))) return refuse(400, kBadField);
      }
      return {};
    }
    if (end.lf + 1 - fields_start > kMaxHeaderBytes + 2) return refuse(431, "request header fields too large");
    std::string_view field = line_text(b, at, end.lf);
    at = end.lf + 1;
    if (field.empty()) break;
    // A line continued from the one before (obs-fold) has two readings: refused.
    if (field.front() == ' ' || field.front() == '\t') return refuse(400, "folded header line");
    std::size_t colon = 0;
    while (colon < field.size() && is_tchar(static_cast<unsigned char>(field[colon]))) ++colon;
    // Whitespace before the colon (or no colon, or no name) has two readings as well.
    if (colon == 0 || colon == field.size() || field[colon] != ':') return refuse(400, kBadField);
    std::string_view name = field.substr(0, colon);
    std::string_view value = field.substr(colon + 1);
    const bool is_host = ieq(name, "Host");
    for (char c : value) {
      if (!is_value_char(static_cast<unsigned char>(c))) return refuse(400, is_host ? "malformed Host" : kBadField);
    }
    value = trim(value);
    if (is_host) {
      ++hosts;
    } else if (ieq(name, "Content-Length")) {
      ++lengths;
      // Digits alone after the colon's spaces: the library answers trailing whitespace with
      // two status lines, so it is refused here.
      std::string_view digits = field.substr(colon + 1);
      while (!digits.empty() && (digits.front() == ' ' || digits.front() == '\t')) digits.remove_prefix(1);
      if (digits.empty() || digits.size() > 19) return refuse(400, "malformed Content-Length");
      for (char c : digits) {
        if (c < '0' || c > '9') return refuse(400, "malformed Content-Length");
      }
    } else if (ieq(name, "Transfer-Encoding")) {
      ++encodings;
    }
  }
  if (hosts > 1) return refuse(400, "more than one Host");
  if (lengths > 1) return refuse(400, "more than one Content-Length");
  if (lengths && encodings) return refuse(400, "Content-Length with Transfer-Encoding");
  HeadScreen r;
  r.verdict = HeadScreen::Verdict::whole;
  r.size = at;
  return r;
}

std::string refusal_bytes(unsigned status, std::string_view reason) {
  std::string_view phrase = "Bad Request";
  switch (status) {
    case 413: phrase = "Content Too Large"; break;
    case 414: phrase = "URI Too Long"; break;
    case 431: phrase = "Request Header Fields Too Large"; break;
    default: break;
  }
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + std::string(phrase) +
                    "\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                    std::to_string(reason.size()) + "\r\n\r\n";
  out += reason;
  return out;
}

}  // namespace kestrine::shell
