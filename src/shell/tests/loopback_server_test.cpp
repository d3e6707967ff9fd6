/*
 * Runs a real LoopbackServer and talks to it over plain TCP sockets. The server is served by the
 * GLib main loop on the test's thread, while a client thread makes blocking requests one after
 * another and then asks the loop to quit; results are read only after that thread is joined.
 * EchoPlugin supplies the commands whose answers are checked: bytes returned at once, a body read
 * from a file, and an answer from a worker.
 */
#include <arpa/inet.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "shell/loopback.h"

namespace kestrine::shell {
namespace {

// The body limit given to each server here; the size cases sit at 1000 and 1001 bytes.
constexpr std::uint64_t kCap = 1000;

// echo answers at once; later answers from a worker after the handler has returned.
class EchoPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "t"; }
  // Returns true once the request is answered or handed to a worker that will answer it, and false
  // for a command it does not know, leaving the request untouched.
  bool invoke(Request& req) override {
    if (req.command == "echo") {
      req.resolver.resolve_bytes(std::move(req.body));
    } else if (req.command == "file") {
      // {size, declared}: a file of `size` patterned bytes sent as a body of `declared`.
      const auto size = req.args["size"].get<std::size_t>();
      // mkstemp writes the final name over the X's, so this must be a writable array. The name is
      // unlinked at once and the open descriptor alone keeps the file, so nothing is left behind
      // in /tmp.
      char path[] = "/tmp/kestrine-file-body-XXXXXX";
      int fd = ::mkstemp(path);
      ::unlink(path);
      Bytes bytes(size);
      // The value wraps at 256, so byte 37 is 259 - 256 = 3. The test recomputes the same pattern
      // to check what arrives.
      for (std::size_t i = 0; i < size; ++i) bytes[i] = std::uint8_t(i * 7);
      // A short write would make the file smaller than the case says and spoil the comparison, so
      // the test program stops.
      if (::write(fd, bytes.data(), size) != ssize_t(size)) std::abort();
      // `declared` is passed on without comparing it to `size`; cases use that to promise more or
      // fewer bytes than the file has.
      req.resolver.respond(Reply::raw_file(std::make_shared<FileBody>(fd, req.args["declared"].get<std::uint64_t>())));
    } else if (req.command == "later") {
      // Taken out first, because the next statement moves the request into the lambda.
      Runtime* rt = req.app.runtime;
      // The lambda owns the request, since invoke may return before the worker runs; `mutable`
      // lets it use the resolver it holds.
      rt->spawn([req = std::move(req)]() mutable { req.resolver.resolve(Json("from a worker")); });
    } else {
      return false;
    }
    return true;
  }
};

// Status 0 means that no status line was received.
struct Exchange {
  int status = 0;
  std::string body;
};

// One request on a fresh connection; reads until the server closes or the declared
// body has arrived.
Exchange send_raw(int port, const std::string& request) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(std::uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string got;
  char buf[4096];
  for (;;) {
    // Runs before each recv: once the blank line is in, the answer is complete at head_end + 4 +
    // len bytes. With the head ending at 100 and a length of 3, that is 107. An answer without
    // Content-Length counts as complete right after its head.
    auto head_end = got.find("\r\n\r\n");
    if (head_end != std::string::npos) {
      // The header name with its colon and space is 16 characters, and 20 digits are enough for
      // any 64-bit length.
      auto cl = got.find("Content-Length: ");
      // Only the number: copying the rest of a long body on every read made this quadratic.
      std::size_t len = cl == std::string::npos ? 0 : std::stoul(got.substr(cl + 16, 20));
      if (got.size() >= head_end + 4 + len) break;
    }
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A server that closes early ends the loop here, so a body cut short is returned with the
    // bytes that did arrive.
    if (n <= 0) break;
    got.append(buf, std::size_t(n));
  }
  close(fd);
  Exchange e;
  // In "HTTP/1.1 200" the status code starts at offset 9 and is three digits long.
  if (got.size() > 12) e.status = std::stoi(got.substr(9, 3));
  auto head_end = got.find("\r\n\r\n");
  if (head_end != std::string::npos) e.body = got.substr(head_end + 4);
  return e;
}

// Sends each request from a client thread while the main loop serves them.
std::vector<Exchange> send_all(int port, const std::vector<std::string>& requests) {
  // Sized before the thread starts, so the client only fills existing slots and the vector never
  // reallocates under it.
  std::vector<Exchange> results(requests.size());
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread client([&] {
    for (std::size_t i = 0; i < requests.size(); ++i) results[i] = send_raw(port, requests[i]);
    // Quitting goes through an idle callback so that it happens inside the running loop. A direct
    // quit from a client that finished before g_main_loop_run began would be lost, and the loop
    // would then run on.
    g_idle_add([](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return gboolean(G_SOURCE_REMOVE); }, loop);
  });
  g_main_loop_run(loop);
  // The client thread still uses `loop` and `results` by reference, so it must end before either
  // is released or returned.
  client.join();
  g_main_loop_unref(loop);
  return results;
}

struct Case {
  const char* label;
  const char* method;
  const char* path;
  bool key;
  bool good_host;
  std::string extra_headers;
  std::string body;  // what is sent after the headers
  int status;
  std::string want_body;  // checked when not empty
};

TEST(LoopbackServer, ChecksHostKeyAndSizeBeforeTheRouterSeesARequest) {
  Builder b(InvokeKey::generate());
  b.plugin(std::make_unique<EchoPlugin>());
  auto shell = b.build(AppContext{});
  LoopbackServer server(*shell, LoopbackOptions{0, kCap});
  server.start();
  // Asked for after start(), because the port is not fixed by the test; the good Host header has
  // to name it.
  const int port = server.port();
  const std::string key = shell->invoke_key().text();
  const std::string at_cap(kCap, 'x');

  // The escaped path is "plugin:t|echo", with %3A for the colon and %7C for the bar. The cases
  // over the cap send only a byte or three of the declared body, so the 413 must come from the
  // header alone; a server waiting for the rest would stall the test.
  const std::vector<Case> cases = {
      {"body at the cap", "POST", "/ipc/plugin%3At%7Cecho", true, true, "Content-Length: 1000\r\n", at_cap, 200, at_cap},
      {"one byte over the cap", "POST", "/ipc/plugin%3At%7Cecho", true, true, "Content-Length: 1001\r\n", "x", 413, ""},
      {"far over the cap, little sent", "POST", "/ipc/plugin%3At%7Cecho", true, true,
       "Content-Length: 99999999999\r\n", "xyz", 413, ""},
      {"empty body", "POST", "/ipc/plugin%3At%7Cecho", true, true, "Content-Length: 0\r\n", "", 200, ""},
      {"answered later by a worker", "POST", "/ipc/plugin%3At%7Clater", true, true,
       "Content-Type: application/json\r\nContent-Length: 2\r\n", "{}", 200, "\"from a worker\""},
      {"no key", "POST", "/ipc/plugin%3At%7Cecho", false, true, "Content-Length: 3\r\n", "abc", 401, ""},
      {"wrong Host", "POST", "/ipc/plugin%3At%7Cecho", true, false, "Content-Length: 3\r\n", "abc", 403, ""},
      {"chunked body", "POST", "/ipc/plugin%3At%7Cecho", true, true, "Transfer-Encoding: chunked\r\n", "3\r\nabc\r\n0\r\n\r\n",
       411, ""},
      {"IPC by GET", "GET", "/ipc/plugin%3At%7Cecho", true, true, "", "", 405, ""},
      {"a body outside IPC", "PUT", "/index.html", true, true, "Content-Length: 3\r\n", "abc", 405, ""},
      {"unknown command", "POST", "/ipc/nothing", true, true, "Content-Type: application/json\r\nContent-Length: 2\r\n", "{}",
       400, "\"Command nothing not found\""},
      {"malformed escape", "POST", "/ipc/plugin%3At%7Cecho%00", true, true, "Content-Length: 0\r\n", "", 400, ""},
  };

  std::vector<std::string> requests;
  for (const Case& c : cases) {
    std::string req = std::string(c.method) + " " + c.path + " HTTP/1.1\r\n";
    req += c.good_host ? "Host: 127.0.0.1:" + std::to_string(port) + "\r\n" : "Host: example.com\r\n";
    if (c.key) req += "Kestrine-Invoke-Key: " + key + "\r\n";
    // Each entry in extra_headers ends with its own CRLF, so the "\r\n" added after them is the
    // blank line that closes the head.
    req += "Connection: close\r\n" + c.extra_headers + "\r\n" + c.body;
    requests.push_back(std::move(req));
  }
  const std::vector<Exchange> results = send_all(port, requests);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    EXPECT_EQ(results[i].status, cases[i].status) << cases[i].label;
    if (!cases[i].want_body.empty()) {
      EXPECT_EQ(results[i].body, cases[i].want_body) << cases[i].label;
    }
  }
}

TEST(LoopbackServer, FileBodiesGoOutWholeOrAreCutShort) {
  Builder b(InvokeKey::generate());
  b.plugin(std::make_unique<EchoPlugin>());
  auto shell = b.build(AppContext{});
  LoopbackServer server(*shell, LoopbackOptions{0, kCap});
  server.start();
  const int port = server.port();
  constexpr std::size_t kMiB = 1u << 20;
  struct FileCase {
    const char* label;
    std::size_t size, declared;
  } cases[] = {
      {"empty", 0, 0},
      {"one piece", 10, 10},
      {"more pieces than are queued ahead", 6 * kMiB + 5, 6 * kMiB + 5},
      {"only the declared bytes of a longer file", 10, 4},
      // A file that ends early is never padded: the client gets fewer bytes than declared.
      {"ends inside the first piece", 5, 10},
      {"ends after some pieces were sent", kMiB + 3, 5 * kMiB},
  };
  std::vector<std::string> requests;
  for (const auto& c : cases) {
    // These arguments must stay under kCap themselves; {"size":10,"declared":4} is 24 bytes.
    const std::string args = "{\"size\":" + std::to_string(c.size) + ",\"declared\":" + std::to_string(c.declared) + "}";
    requests.push_back("POST /ipc/plugin%3At%7Cfile HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                       "\r\nKestrine-Invoke-Key: " + shell->invoke_key().text() +
                       "\r\nConnection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(args.size()) + "\r\n\r\n" + args);
  }
  const auto results = send_all(port, requests);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    // A file that ends early still gives 200: the shortfall shows only in the body's length.
    EXPECT_EQ(results[i].status, 200) << c.label;
    // For a 10-byte file declared as 4 this is 4; for a 5-byte file declared as 10 it is 5.
    const std::size_t want = std::min(c.size, c.declared);
    if (c.size >= c.declared) {
      EXPECT_EQ(results[i].body.size(), want) << c.label;
    } else {
      // Only an upper bound, as the number of bytes that arrive before the cut is not fixed; the
      // check below also holds it to the file's real size.
      EXPECT_LT(results[i].body.size(), c.declared) << c.label;
    }
    bool same = results[i].body.size() <= want;
    // Both sides are narrowed to a byte, since char may be signed and j * 7 grows past 255.
    for (std::size_t j = 0; same && j < results[i].body.size(); ++j) same = std::uint8_t(results[i].body[j]) == std::uint8_t(j * 7);
    EXPECT_TRUE(same) << c.label;
  }
}

// A kept-alive connection that stays silent, after a request or from the start, is closed
// by the server once the idle time-out has passed; the client sees the end of the stream.
TEST(LoopbackServer, ClosesAConnectionThatStaysIdle) {
  Builder b(InvokeKey::generate());
  b.plugin(std::make_unique<EchoPlugin>());
  auto shell = b.build(AppContext{});
  LoopbackServer server(*shell, LoopbackOptions{0, kCap, 1});
  server.start();
  const int port = server.port();
  // Sends no "Connection: close", so the end of the stream has to come from the idle time-out and
  // not from the request.
  const std::string request = "POST /ipc/plugin%3At%7Cecho HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nKestrine-Invoke-Key: " + shell->invoke_key().text() +
                              "\r\nContent-Length: 2\r\n\r\nok";
  std::string answers[2];
  bool ended[2] = {false, false};
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::thread client([&] {
    // The first connection sends one request and then falls silent; the second never sends
    // anything.
    for (int i = 0; i < 2; ++i) {
      int fd = socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(std::uint16_t(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) break;
      if (i == 0) ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
      char buf[4096];
      for (;;) {
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) {
          // recv gives 0 for an orderly close and -1 for an error such as a reset; only the first
          // counts as ended.
          ended[i] = n == 0;
          break;
        }
        answers[i].append(buf, std::size_t(n));
      }
      close(fd);
    }
    g_idle_add([](gpointer l) { g_main_loop_quit(static_cast<GMainLoop*>(l)); return gboolean(G_SOURCE_REMOVE); }, loop);
  });
  g_main_loop_run(loop);
  client.join();
  g_main_loop_unref(loop);
  EXPECT_EQ(answers[0].substr(0, 12), "HTTP/1.1 200");
  EXPECT_EQ(answers[0].substr(answers[0].size() - 2), "ok");
  EXPECT_TRUE(ended[0]);
  EXPECT_EQ(answers[1], "");
  EXPECT_TRUE(ended[1]);
}

}  // namespace
}  // namespace kestrine::shell
