// Transport B's screen of a request's head (request line and header fields) as it arrives,
// before the HTTP library reads any of it: a head that two readers could take two ways, or
// bytes that are no request, are refused from what has arrived, so the library only ever
// parses heads that have one reading.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrine::shell {

// The longest request line taken (method, target and version); a longer one is answered
// 414 from what has arrived, before anything reads it.
inline constexpr std::size_t kMaxRequestLine = 32 * 1024;
// Header fields past this many bytes (names, values and their framing) are answered 431.
inline constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
// The most of a head the screen looks at: it refuses a head before it grows past this.
inline constexpr std::size_t kMaxHeadBytes = 2 + kMaxRequestLine + 2 + kMaxHeaderBytes + 2;

struct HeadScreen {
  enum class Verdict {
    more,    // well formed so far: wait for more bytes
    whole,   // the head is complete and has one reading; `size` bytes long
    refuse,  // answer `status` with `reason`, then close
  };
  Verdict verdict = Verdict::more;
  std::size_t size = 0;
  unsigned status = 0;
  std::string_view reason;
};

// Screens the bytes of one request's head received so far (and whatever follows it).
// Accepted: at most one empty line before the request line; `METHOD SP TARGET SP
// HTTP/d.d`; fields `name:value` with a token name and no whitespace before the colon,
// values of visible bytes, spaces and tabs; lines ending in CRLF or LF; Content-Length a
// run of digits, once; Host once; not both Content-Length and Transfer-Encoding.
HeadScreen screen_head(std::string_view bytes);

// A whole answer that closes the connection: status line, Connection: close, a plain
// text body of `reason` and its length.
std::string refusal_bytes(unsigned status, std::string_view reason);

}  // namespace kestrine::shell
