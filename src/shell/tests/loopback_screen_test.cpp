/*
 * Feeds raw request bytes to screen_head and checks which of three verdicts comes back: whole,
 * more or refuse. The main table pairs heads that are cut off but still well formed with heads
 * that no further bytes could mend, so it also fixes how early a refusal must come. The other
 * tests check where a whole head ends and the exact bytes refusal_bytes builds for a status and
 * reason.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/loopback_screen.h"

namespace kestrine::shell {
namespace {

using Verdict = HeadScreen::Verdict;

struct Case {
  const char* label;
  // A std::string and not a C string, because some cases hold NUL bytes; those are built with an
  // explicit length so that the text does not end at the NUL.
  std::string bytes;
  Verdict verdict;
  unsigned status = 0;        // for a refusal
  std::string reason = {};    // for a refusal, when it matters
};

// Carries its own line end, so cases can append it directly; the bare LF case cuts those two bytes
// off again.
const std::string kHost = "Host: 127.0.0.1:8080\r\n";

TEST(ScreenHead, TakesOneReadingOnlyAndRefusesTheRestFromWhatHasArrived) {
  // A complete request line, so that in the field cases built on it the field is what decides the
  // verdict.
  const std::string get = "GET /studio HTTP/1.1\r\n";
  // Many refused heads have no blank line, and some not even a line end: "GET / HT" may still
  // become a valid version and gives more, while "GET / http" cannot and is refused at once. The
  // two limit cases also send no line end, so the length alone has to trigger 414 or 431.
  const Case cases[] = {
      {"a whole GET", get + kHost + "\r\n", Verdict::whole},
      {"bare LF line ends", "GET / HTTP/1.1\n" + kHost.substr(0, kHost.size() - 2) + "\n\n", Verdict::whole},
      {"one empty line first", "\r\n" + get + kHost + "\r\n", Verdict::whole},
      {"spaces and tabs around values", get + "Content-Length: \t5\r\nX-A: \ta b \t\r\n\r\n", Verdict::whole},
      {"bytes past ASCII in a value and a target", "GET /caf\xc3\xa9 HTTP/1.1\r\nX-A: \xc3\xa9\r\n\r\n", Verdict::whole},
      // Incomplete but well formed so far.
      {"nothing yet", "", Verdict::more},
      {"a method", "GET", Verdict::more},
      {"half a version", "GET / HT", Verdict::more},
      {"a CR awaiting its LF", "GET / HTTP/1.1\r", Verdict::more},
      {"half a field", get + "Content-Len", Verdict::more},
      {"a field without its blank line", get + kHost, Verdict::more},
      // Request lines.
      {"HELLO", "HELLO\r\n\r\n", Verdict::refuse, 400, "malformed request line"},
      {"GET alone", "GET\r\n", Verdict::refuse, 400},
      {"no version", "GET /\r\n", Verdict::refuse, 400},
      {"a fourth part", "GET / HTTP/1.1 x\r\n", Verdict::refuse, 400},
      {"two spaces", "GET  / HTTP/1.1\r\n", Verdict::refuse, 400},
      {"a lower-case version, before its line ends", "GET / http", Verdict::refuse, 400},
      {"a TLS hello's first byte", std::string("\x16\x03\x01\x00", 4), Verdict::refuse, 400},
      {"a NUL first", std::string("\0\1\2\3", 4), Verdict::refuse, 400},
      {"two empty lines", "\r\n\r\n", Verdict::refuse, 400},
      {"a bare CR in the request line", "GET /\rx HTTP/1.1\r\n", Verdict::refuse, 400},
      {"a request line past its limit", "GET /" + std::string(kMaxRequestLine, 'a'), Verdict::refuse, 414},
      // Fields.
      {"a space before the colon", get + "Content-Length : 4\r\n\r\n", Verdict::refuse, 400, "malformed header field"},
      {"a space before the colon, line not yet ended", get + "Content-Length :", Verdict::refuse, 400},
      {"a tab before the colon", get + "Host\t: x\r\n\r\n", Verdict::refuse, 400},
      {"a folded line", get + "X-A: a\r\n b\r\n\r\n", Verdict::refuse, 400, "folded header line"},
      {"a folded line, not yet ended", get + "X-A: a\r\n\t", Verdict::refuse, 400, "folded header line"},
      {"no colon", get + "X-A\r\n\r\n", Verdict::refuse, 400},
      {"no name", get + ": a\r\n\r\n", Verdict::refuse, 400},
      {"a NUL in a value", get + std::string("X-A: a\0b\r\n\r\n", 12), Verdict::refuse, 400},
      {"a NUL in Host", get + std::string("Host: a\0b\r\n\r\n", 12), Verdict::refuse, 400, "malformed Host"},
      {"a bare CR in a value", get + "X-A: a\rb\r\n\r\n", Verdict::refuse, 400},
      {"Content-Length abc", get + "Content-Length: abc\r\n\r\n", Verdict::refuse, 400, "malformed Content-Length"},
      {"Content-Length +5", get + "Content-Length: +5\r\n\r\n", Verdict::refuse, 400, "malformed Content-Length"},
      {"Content-Length with a space after it", get + "Content-Length: 5 \r\n\r\n", Verdict::refuse, 400},
      {"Content-Length 5 5", get + "Content-Length: 5 5\r\n\r\n", Verdict::refuse, 400},
      {"Content-Length empty", get + "Content-Length:\r\n\r\n", Verdict::refuse, 400},
      {"Content-Length past 64 bits", get + "Content-Length: 99999999999999999999\r\n\r\n", Verdict::refuse, 400},
      {"two Content-Length", get + "Content-Length: 1\r\ncontent-length: 1\r\n\r\n", Verdict::refuse, 400,
       "more than one Content-Length"},
      {"two Host", get + kHost + kHost + "\r\n", Verdict::refuse, 400, "more than one Host"},
      {"Content-Length with Transfer-Encoding", get + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n",
       Verdict::refuse, 400, "Content-Length with Transfer-Encoding"},
      {"fields past their limit", get + "X-A: " + std::string(kMaxHeaderBytes, 'a'), Verdict::refuse, 431},
  };
  for (const auto& c : cases) {
    HeadScreen got = screen_head(c.bytes);
    EXPECT_EQ(int(got.verdict), int(c.verdict)) << c.label << ": " << got.reason;
    if (c.verdict == Verdict::refuse) {
      EXPECT_EQ(got.status, c.status) << c.label;
      // An empty reason means the case does not pin the wording, only the verdict and status.
      if (!c.reason.empty()) {
        EXPECT_EQ(got.reason, c.reason) << c.label;
      }
    }
  }
}

TEST(ScreenHead, AWholeHeadEndsAtItsBlankLineWhateverFollows) {
  const std::string head = "POST /ipc/x HTTP/1.1\r\n" + kHost + "Content-Length: 20\r\n\r\n";
  // The last suffix needs its length of 2, as a plain C string would end at the leading NUL.
  for (const std::string& after : {std::string(), std::string("GET / HTTP/1.1\r\n\r\n"), std::string("\0\1", 2)}) {
    HeadScreen got = screen_head(head + after);
    ASSERT_EQ(int(got.verdict), int(Verdict::whole));
    // The size stops after the blank line: neither the 20 body bytes the head declares nor a
    // second request behind it is counted.
    EXPECT_EQ(got.size, head.size());
  }
}

TEST(ScreenHead, RefusalIsOneWholeAnswerThatCloses) {
  // The body repeats the reason, and Content-Length is its length: "malformed request line" has 22
  // characters.
  EXPECT_EQ(refusal_bytes(400, "malformed request line"),
            "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Type: text/plain; charset=utf-8\r\n"
            "Content-Length: 22\r\n\r\nmalformed request line");
  // 46 is the length of the whole status line, with its CR and LF.
  EXPECT_EQ(refusal_bytes(431, "x").substr(0, 46), "HTTP/1.1 431 Request Header Fields Too Large\r\n");
}

}  // namespace
}  // namespace kestrine::shell
