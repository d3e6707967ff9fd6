// The HTTP plugin's raw download against a plain loopback read of the same reply, both
// measured here: a 64 MiB body from a loopback server in this process, fetched through
// fetch / fetch_send / fetch_read_body on the GLib main loop, and read by a plain socket
// client. The figure is the plugin's throughput as a share of the plain read's (goal ≥ 0.5).
#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/builder.h"
#include "shell/plugins/plugins.h"

using namespace kestrine;
using Clock = std::chrono::steady_clock;

namespace {

// 64 << 20 is 67,108,864 bytes. The Content-Length, the plain reader's reserve and the length
// checks in main() all come from this one value, so they stay in step if it changes.
constexpr std::size_t kBody = 64u << 20;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Answers every connection with the same 200 reply and closes it.
struct Server {
  int fd = -1;
  int port = 0;
  // head and body are filled before the thread starts and only read after that, so the accept
  // thread uses them without a lock.
  std::string head;
  std::vector<char> body;
  std::atomic<bool> stop{false};
  std::thread thread;

  void start() {
    body.assign(kBody, 'x');
    head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(kBody) +
           "\r\nConnection: close\r\n\r\n";
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // sin_port stays 0, which lets the kernel pick a free port; getsockname below reads back which
    // one it chose.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    socklen_t n = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    port = ntohs(a.sin_port);
    // The replies come from their own thread because the main thread is busy as the client, either
    // blocked in plain_read or iterating the GLib context. Connections are served one at a time.
    thread = std::thread([this] {
      for (;;) {
        int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0 || stop) break;
        std::string req;
        char buf[4096];
        // Searching the whole accumulated request finds the blank line even when it is split
        // across two recv calls. Nothing after the headers is waited for, which is enough for a
        // GET.
        while (req.find("\r\n\r\n") == std::string::npos) {
          ssize_t r = ::recv(c, buf, sizeof buf, 0);
          if (r <= 0) break;
          req.append(buf, std::size_t(r));
        }
        ::send(c, head.data(), head.size(), MSG_NOSIGNAL);
        std::size_t off = 0;
        // send may accept only part of the body, so off marks where the next call resumes.
        // MSG_NOSIGNAL makes a client that hung up show as an error return instead of a SIGPIPE
        // that would end the process.
        while (off < body.size()) {
          ssize_t w = ::send(c, body.data() + off, body.size() - off, MSG_NOSIGNAL);
          if (w <= 0) break;
          off += std::size_t(w);
        }
        ::close(c);
      }
    });
  }
  ~Server() {
    // On Linux the shutdown wakes a thread blocked in accept4, which then gets an error and leaves
    // its loop; without that, join would wait for another connection.
    stop = true;
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
    if (thread.joinable()) thread.join();
  }
};

// Returns the size of the whole reply, headers included, since nothing is parsed. The end of the
// reply is the server closing the connection.
std::size_t plain_read(int port) {
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(std::uint16_t(port));
  ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  std::string req = "GET /file HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  ::send(s, req.data(), req.size(), MSG_NOSIGNAL);
  std::vector<char> out;
  // The 256 spare bytes cover the reply's short head, so the vector never reallocates inside the
  // timed read.
  out.reserve(kBody + 256);
  char buf[1 << 16];
  for (;;) {
    ssize_t r = ::recv(s, buf, sizeof buf, 0);
    if (r <= 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  ::close(s);
  return out.size();
}

// Makes an asynchronous command synchronous: the resolver stores the reply, and the default GLib
// context is iterated, blocking between events, until it is there. The resolver captures a local
// by reference, so this must not return before it has fired. A reply that arrives during dispatch
// skips the loop.
shell::Reply call(shell::Shell& app, const std::string& command, shell::Json args) {
  std::optional<shell::Reply> reply;
  shell::Request req;
  req.command = command;
  req.args = std::move(args);
  req.resolver = shell::Resolver([&](shell::Reply r) { reply = std::move(r); });
  app.dispatch(std::move(req));
  while (!reply) g_main_context_iteration(nullptr, TRUE);
  return *reply;
}

// The three commands must run in this order: fetch yields a request id, fetch_send takes it and
// answers with a second id, and fetch_read_body reads the body under that one. Only body bytes are
// counted, not headers.
std::size_t plugin_read(shell::Shell& app, int port) {
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/file";
  auto rid = shell::Json::parse(call(app, "plugin:http|fetch", {{"method", "GET"}, {"url", url}}).json_text);
  auto sent = shell::Json::parse(call(app, "plugin:http|fetch_send", {{"rid", rid}}).json_text);
  shell::Reply body = call(app, "plugin:http|fetch_read_body", {{"rid", sent["rid"]}});
  return body.bytes.size();
}

}  // namespace

int main() {
  g_main_context_acquire(g_main_context_default());
  Server server;
  server.start();
  shell::AppContext ctx;
  ctx.identifier = "com.example.bench";
  ctx.windows = {shell::WindowConfig{}};
  ctx.capability.windows = {"main"};
  // The allowed URL contains the port, which is known only once server.start() has returned.
  shell::GrantedCommand fetch{"plugin:http|fetch", {{shell::ScopeEntry::Kind::url, "http://127.0.0.1:" + std::to_string(server.port) + "/*"}}, {}};
  ctx.capability.commands.push_back(fetch);
  shell::Builder b(shell::InvokeKey::generate());
  b.plugin(shell::make_http_plugin());
  auto app = b.build(std::move(ctx));

  // The best of five runs counts on each side, so one disturbed run does not shift the ratio. The
  // huge start values lose to any real time.
  double plain = 1e18, plugin = 1e18;
  for (int i = 0; i < 5; ++i) {
    auto t = Clock::now();
    std::size_t n = plain_read(server.port);
    plain = std::min(plain, ms_since(t));
    t = Clock::now();
    std::size_t m = plugin_read(*app, server.port);
    plugin = std::min(plugin, ms_since(t));
    // The plugin must deliver exactly the body, while the plain count also includes the headers
    // and so may be larger.
    if (m != kBody || n < kBody) {
      std::fprintf(stderr, "http bench: short read (plugin %zu, plain %zu)\n", m, n);
      return 1;
    }
  }
  const double mib = double(kBody) / (1 << 20);
  // Both sides move the same body, so the inverse ratio of times is the ratio of throughputs: 20
  // ms plain against 32 ms through the plugin gives 0.625.
  const double ratio = plain / plugin;
  std::printf("HTTP plugin raw download, 64 MiB   %8.1f MiB/s  plain loopback read %8.1f MiB/s  ratio %.2f (goal >= 0.5%s)\n",
              mib / (plugin / 1000), mib / (plain / 1000), ratio, ratio >= 0.5 ? "" : "  [goal MISSED]");
  return ratio >= 0.5 ? 0 : 1;
}
