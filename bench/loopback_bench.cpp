// Transport B figures, each against a reference measured in the same run:
//   - JSON round trip of plugin:app|version (median), vs a plain loopback socket ping-pong;
//   - raw-body echo of 100 MiB (MB/s), vs memcpy and vs a plain loopback socket echo;
//   - serving the main script from the compressed table (median), vs sending the same
//     bytes over a plain loopback socket.
// The server runs in this process on the GLib main loop; the client is a plain socket.
#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "config/app_context.h"
#include "shell/builder.h"
#include "shell/loopback.h"

using namespace kestrine;
using Clock = std::chrono::steady_clock;

namespace {

// 104,857,600 bytes, which is 104.9 MB in the decimal megabytes printed below.
constexpr std::size_t kEchoBytes = 100u << 20;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The marker every benchmark prints on a missed goal.
const char* missed(bool ok) { return ok ? "" : "  [goal MISSED]"; }

// Sorts its own copy, so the caller's samples keep their order. With an even count it takes the
// upper of the two middle values: 5000 samples give index 2500. The vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Hands the request body straight back as the reply. The body is moved rather than copied here, so
// the plugin itself adds next to nothing to the transport's figure.
class EchoPlugin final : public shell::Plugin {
 public:
  std::string_view name() const override { return "bench"; }
  bool invoke(shell::Request& req) override {
    // Returning false tells the caller that this plugin did not handle the command.
    if (req.command != "echo") return false;
    req.resolver.resolve_bytes(std::move(req.body));
    return true;
  }
};

int connect_to(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  // With Nagle's algorithm off, a small write goes out at once instead of waiting for earlier data
  // to be acknowledged, which would distort the round-trip times.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(std::uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    std::perror("connect");
    std::exit(1);
  }
  return fd;
}

// A write may take fewer bytes than offered, so it repeats until all n are sent. A failure ends
// the process, so callers have no error to check.
void write_all(int fd, const char* p, std::size_t n) {
  while (n) {
    ssize_t w = ::write(fd, p, n);
    if (w <= 0) {
      std::perror("write");
      std::exit(1);
    }
    p += w;
    n -= std::size_t(w);
  }
}

// Blocks until exactly n bytes have arrived. A connection closed early is fatal too, so callers
// must ask for no more than the peer will send.
void read_exact(int fd, char* p, std::size_t n) {
  while (n) {
    ssize_t r = ::read(fd, p, n);
    if (r <= 0) {
      std::fprintf(stderr, "read: connection closed\n");
      std::exit(1);
    }
    p += r;
    n -= std::size_t(r);
  }
}

// One HTTP/1.1 exchange on a kept-alive connection; returns the status, fills `body`.
struct Response {
  int status = 0;
  std::string headers;
  std::vector<char> body;
};

// Leaves the connection ready for the next exchange by consuming exactly one reply: the head up to
// its blank line, then Content-Length bytes. A reply without that header counts as having no body.
// A buffer passed as reuse is moved into the result, and the caller has to move it back to use it
// again.
Response exchange(int fd, const std::string& head, const char* body, std::size_t body_len,
                  std::vector<char>* reuse = nullptr) {
  write_all(fd, head.data(), head.size());
  if (body_len) write_all(fd, body, body_len);
  Response r;
  std::string h;
  char c;
  // Reading one byte at a time keeps body bytes out of the head. The size test comes first because
  // size() - 4 would wrap around on a shorter string.
  while (h.size() < 4 || h.compare(h.size() - 4, 4, "\r\n\r\n") != 0) {
    read_exact(fd, &c, 1);
    h.push_back(c);
  }
  // "HTTP/1.1 " is 9 characters long, so the number starts at offset 9, and atoi stops at the
  // space after it.
  r.status = std::atoi(h.c_str() + 9);
  std::size_t len = 0;
  // 16 is the length of "Content-Length: "; the match is case-sensitive.
  if (auto at = h.find("Content-Length: "); at != std::string::npos) len = std::strtoull(h.c_str() + at + 16, nullptr, 10);
  // When the moved-in buffer already has the right length, the resize below neither allocates nor
  // clears, so that cost stays out of the caller's timing.
  if (reuse) r.body = std::move(*reuse);
  r.body.resize(len);
  read_exact(fd, r.body.data(), len);
  r.headers = std::move(h);
  return r;
}

// A plain socket server that echoes what it reads: the loopback reference.
int start_echo_server(int& port) {
  int ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(ls, 4);
  socklen_t len = sizeof a;
  getsockname(ls, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  // Both the accept thread and the connection threads are detached and never joined; the accept
  // thread runs until accept fails or the process ends.
  std::thread([ls] {
    for (;;) {
      int fd = accept(ls, nullptr, nullptr);
      if (fd < 0) return;
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // One thread per connection, so an open connection does not hold up the next client.
      std::thread([fd] {
        std::vector<char> buf(1 << 16);
        for (;;) {
          ssize_t n = ::read(fd, buf.data(), buf.size());
          if (n <= 0) break;
          write_all(fd, buf.data(), std::size_t(n));
        }
        close(fd);
      }).detach();
    }
  }).detach();
  return ls;
}

// Sends `n` bytes and reads them back, concurrently, over the plain echo server.
double socket_echo_ms(int port, const std::vector<char>& data) {
  int fd = connect_to(port);
  // Allocated and filled before the clock starts, which keeps the page faults out of the
  // measurement.
  std::vector<char> back(data.size(), 1);
  auto t = Clock::now();
  // The server echoes each chunk before it reads the next. If nobody drained the replies during a
  // large write, the socket buffers would fill in both directions and both ends would block for
  // good.
  std::thread reader([&] { read_exact(fd, back.data(), back.size()); });
  write_all(fd, data.data(), data.size());
  reader.join();
  double ms = ms_since(t);
  close(fd);
  return ms;
}

// Runs on its own thread because its socket calls block while the main thread's GLib loop serves
// them. The measured IPC and page requests go one after another over a single kept-alive
// connection, and quitting the loop at the end is what lets main() finish.
void run_client(shell::LoopbackServer& server, const shell::Shell& shell, GMainLoop* loop) {
  const int port = server.port();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  const std::string key = "Kestrine-Invoke-Key: " + shell.invoke_key().text() + "\r\n";
  int fd = connect_to(port);

  // 1. JSON round trip.
  const std::string call = "POST /ipc/plugin%3Aapp%7Cversion HTTP/1.1\r\n" + host + key +
                           "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
  // 200 unmeasured calls warm up the path first. The two-byte body "{}" is already part of the
  // request string, so no separate body is passed.
  for (int i = 0; i < 200; ++i) exchange(fd, call, nullptr, 0);
  std::vector<double> rt;
  for (int i = 0; i < 5000; ++i) {
    auto t = Clock::now();
    Response r = exchange(fd, call, nullptr, 0);
    rt.push_back(ms_since(t));
    if (r.status != 200) std::exit(1);
  }
  int echo_port = 0;
  start_echo_server(echo_port);
  int efd = connect_to(echo_port);
  std::vector<double> ref;
  char ping[256] = {};
  for (int i = 0; i < 5000; ++i) {
    auto t = Clock::now();
    write_all(efd, ping, sizeof ping);
    read_exact(efd, ping, sizeof ping);
    ref.push_back(ms_since(t));
  }
  close(efd);
  double ipc_ms = median(rt), ref_ms = median(ref);
  std::printf("ipc json round trip: median %.3f ms (target < 1 ms); plain socket ping-pong %.3f ms; ratio %.1fx%s\n",
              ipc_ms, ref_ms, ipc_ms / ref_ms, missed(ipc_ms < 1));

  // 2. Raw echo of 100 MiB.
  std::vector<char> payload(kEchoBytes);
  // The product is 64 bits wide, and the cast keeps bits 24 to 31: i = 1 gives 0x9E and i = 2
  // gives 0x3C. Varied bytes let the memcmp below notice data that came back shifted or out of
  // order.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = char(i * 2654435761u >> 24);
  const std::string echo_head = "POST /ipc/plugin%3Abench%7Cecho HTTP/1.1\r\n" + host + key +
                                "Content-Type: application/octet-stream\r\nContent-Length: " +
                                std::to_string(payload.size()) + "\r\n\r\n";
  std::vector<double> echo_ms;
  std::vector<char> back(payload.size(), 1);  // touched once, so the client's page faults stay out
  for (int i = 0; i < 3; ++i) {
    auto t = Clock::now();
    Response r = exchange(fd, echo_head, payload.data(), payload.size(), &back);
    echo_ms.push_back(ms_since(t));
    if (r.status != 200 || r.body.size() != payload.size() || std::memcmp(r.body.data(), payload.data(), payload.size())) {
      std::fprintf(stderr, "echo came back wrong\n");
      std::exit(1);
    }
    // Takes the buffer back for the next round, since exchange moved it into the response.
    back = std::move(r.body);
  }
  // The copy goes into pages that are already mapped, so the memcpy figure is free of page faults
  // as well.
  std::vector<char>& copy = back;
  auto t = Clock::now();
  std::memcpy(copy.data(), payload.data(), payload.size());
  double memcpy_ms = ms_since(t);
  double sock_ms = std::min(socket_echo_ms(echo_port, payload), socket_echo_ms(echo_port, payload));
  const double mb = double(payload.size()) / 1e6;
  // A median of 200 ms would give 104.8576 / 0.2, about 524 MB/s.
  double echo = mb / (median(echo_ms) / 1000);
  std::printf("ipc raw echo 100 MiB: %.0f MB/s (target >= 300 MB/s); memcpy %.0f MB/s (%.3fx); plain socket echo %.0f MB/s (%.3fx)%s\n",
              echo, mb / (memcpy_ms / 1000), echo / (mb / (memcpy_ms / 1000)), mb / (sock_ms / 1000),
              echo / (mb / (sock_ms / 1000)), missed(echo >= 300));

  // 3. The main script from the compressed table, through the page's session.
  const std::string url = server.launch_url();
  Response page = exchange(fd, "GET " + url.substr(url.find('/', 7)) + " HTTP/1.1\r\n" + host + "\r\n", nullptr, 0);
  // 12 is the length of "Set-Cookie: ". The value is cut at the first semicolon, so "a=b; Path=/"
  // is sent back as "a=b".
  auto ck = page.headers.find("Set-Cookie: ");
  std::string cookie = page.headers.substr(ck + 12, page.headers.find(';', ck) - ck - 12);
  std::string html(page.body.begin(), page.body.end());
  std::string script = "/index.html";
  // Skipping the 5 characters of src=" leaves the path up to the closing quote, such as
  // /assets/app.js. A page without such a script is measured by /index.html instead.
  if (auto at = html.find("src=\"/assets/"); at != std::string::npos) {
    script = html.substr(at + 5, html.find('"', at + 5) - at - 5);
  }
  const std::string get = "GET " + script + " HTTP/1.1\r\n" + host + "Cookie: " + cookie + "\r\n\r\n";
  std::vector<double> serve;
  std::size_t script_bytes = 0;
  for (int i = 0; i < 30; ++i) {
    auto t0 = Clock::now();
    Response r = exchange(fd, get, nullptr, 0);
    serve.push_back(ms_since(t0));
    script_bytes = r.body.size();
  }
  std::vector<char> same(script_bytes);
  // Each call opens a new connection, and the fastest of the three is the reference.
  double plain = std::min({socket_echo_ms(echo_port, same), socket_echo_ms(echo_port, same), socket_echo_ms(echo_port, same)});
  std::printf("serve main script %s (%zu bytes): median %.2f ms (target < 15 ms); same bytes over a plain socket %.2f ms; ratio %.1fx%s\n",
              script.c_str(), script_bytes, median(serve), plain, median(serve) / plain, missed(median(serve) < 15));
  close(fd);
  g_main_loop_quit(loop);
}

}  // namespace

int main() {
  shell::Builder builder(shell::InvokeKey::generate());
  builder.plugin(std::make_unique<EchoPlugin>());
  auto app = builder.build(config::make_app_context(config::embedded_assets()));
  shell::LoopbackServer server(*app, {});
  server.start();
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  // std::thread copies its arguments, so the server and the shell are passed through reference
  // wrappers. Both outlive the thread because it is joined below.
  std::thread client(run_client, std::ref(server), std::cref(*app), loop);
  g_main_loop_run(loop);
  client.join();
  std::fflush(stdout);
  // Exits without running destructors or static cleanup, since the detached echo threads may still
  // be running. _Exit need not flush stdio, hence the explicit fflush before it.
  std::_Exit(0);
}
