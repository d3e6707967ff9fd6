#include "shell/loopback.h"

#include "shell/ipc_request.h"

#include <libsoup/soup.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <unordered_map>

namespace kestrine::shell {

namespace {

constexpr std::string_view kIpcPrefix = "/ipc/";
constexpr std::string_view kEventsPath = "/events";
constexpr std::string_view kBootstrapPath = "/__kestrine/bootstrap.js";
constexpr std::string_view kBootstrapTag = "<script src=\"/__kestrine/bootstrap.js\"></script>";
constexpr unsigned kKeepAliveSeconds = 15;

std::string random_hex(std::size_t n) {
  std::vector<std::uint8_t> bytes(n);
  os_random(bytes);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (auto b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

std::string_view header(SoupServerMessage* msg, const char* name) {
  const char* v = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
  return v ? std::string_view(v) : std::string_view();
}


void respond_text(SoupServerMessage* msg, unsigned status, std::string_view text) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, "text/plain; charset=utf-8", SOUP_MEMORY_COPY, text.data(), text.size());
}

// The value of one cookie of the request, or empty.
std::string cookie_value(SoupServerMessage* msg, std::string_view name) {
  std::string_view all = header(msg, "Cookie");
  while (!all.empty()) {
    auto semi = all.find(';');
    std::string_view part = all.substr(0, semi);
    all = semi == std::string_view::npos ? std::string_view() : all.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=') {
      return std::string(part.substr(name.size() + 1));
    }
  }
  return {};
}

// Set on a message whose client went away: its reply, when it comes, has nowhere to go.
constexpr const char* kGoneKey = "kestrine-gone";

bool client_gone(SoupServerMessage* msg) { return g_object_get_data(G_OBJECT(msg), kGoneKey) != nullptr; }

constexpr const char* kBodyKey = "kestrine-body";

// Collects an accepted IPC body straight into one buffer of its declared size: libsoup's
// own accumulation keeps a list of small pieces that is slow to gather for big bodies.
void collect_body(SoupServerMessage* msg, std::uint64_t length) {
  auto* sink = new Bytes();
  reserve_body(*sink, std::size_t(length));
  g_object_set_data_full(G_OBJECT(msg), kBodyKey, sink, [](gpointer p) { delete static_cast<Bytes*>(p); });
  soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
  g_signal_connect(msg, "got-chunk", G_CALLBACK(+[](SoupServerMessage*, GBytes* chunk, gpointer data) {
                     gsize n = 0;
                     auto* d = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &n));
                     auto* sink = static_cast<Bytes*>(data);
                     sink->insert(sink->end(), d, d + n);
                   }),
                   sink);
}

Bytes take_body(SoupServerMessage* msg) {
  auto* sink = static_cast<Bytes*>(g_object_steal_data(G_OBJECT(msg), kBodyKey));
  if (!sink) return {};
  Bytes out = std::move(*sink);
  delete sink;
  return out;
}

bool ieq_prefix(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

}  // namespace

std::size_t bootstrap_insert_offset(std::string_view html) {
  for (std::size_t i = 0; i + 5 <= html.size(); ++i) {
    if (html[i] != '<' || !ieq_prefix(html, i + 1, "head")) continue;
    std::size_t after = i + 5;
    if (after < html.size() && (html[after] == '>' || html[after] == ' ' || html[after] == '\t' ||
                                html[after] == '\n' || html[after] == '\r')) {
      auto close = html.find('>', after);
      if (close != std::string_view::npos) return close + 1;
    }
  }
  return 0;
}

struct LoopbackServer::Impl {
  Shell& shell;
  LoopbackOptions options;
  SoupServer* server = nullptr;
  std::uint16_t port = 0;
  std::string launch_token;  // emptied once used
  std::string session;       // cookie value, set when the launch token is used
  // Gzip copies of the stored assets, made on first request (main context only).
  std::unordered_map<const AssetEntry*, GBytes*> gzipped;
  std::string cookie_name;
  guint keepalive_source = 0;

  struct Stream;
  std::vector<std::shared_ptr<Stream>> streams;

  // The connections, accepted here and lent to libsoup for one request at a time, by the
  // peer address object that libsoup hands back on each of their messages.
  struct Conn;
  GSocketService* service = nullptr;
  std::unordered_map<GSocketAddress*, std::shared_ptr<Conn>> conns;

  Impl(Shell& s, LoopbackOptions o) : shell(s), options(o) {}
  ~Impl() {
    for (auto& kept : gzipped) g_bytes_unref(kept.second);
  }

  std::shared_ptr<Conn> conn_of(SoupServerMessage* msg) const;
  void note_current(SoupServerMessage* msg);
  void note_read(SoupServerMessage* msg);
  void accept(GSocketConnection* connection);
  void wait_for_request(const std::shared_ptr<Conn>& c);
  bool request_ready(const std::shared_ptr<Conn>& c);
  void lend(const std::shared_ptr<Conn>& c);
  void exchange_ended(SoupServerMessage* msg, bool complete);
  void take_back(const std::shared_ptr<Conn>& c);
  void watch_for_leaving(const std::shared_ptr<Conn>& c, SoupServerMessage* msg);
  void peer_left(const std::shared_ptr<Conn>& c);
  void refuse_line(const std::shared_ptr<Conn>& c);
  void answer_and_close(const std::shared_ptr<Conn>& c, const std::string& response);
  void close_conn(const std::shared_ptr<Conn>& c);
  void refuse_early(SoupServerMessage* msg, unsigned status, std::string_view text);
  void drop_connection(SoupServerMessage* msg);
  void end_stream(SoupServerMessage* msg);

  bool host_ok(SoupServerMessage* msg) const {
    std::string_view host = header(msg, "Host");
    const std::string p = ":" + std::to_string(port);
    return host == "127.0.0.1" + p || host == "localhost" + p;
  }
  bool key_ok(SoupServerMessage* msg) const {
    const char* k = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), kInvokeKeyHeader.data());
    return k && shell.invoke_key().matches(k);
  }
  bool session_ok(SoupServerMessage* msg) const {
    if (session.empty()) return false;
    return constant_time_equal(cookie_value(msg, cookie_name), session);
  }

  // Runs after the request headers, before any of the body is read: a refused request
  // is answered here and its body is never buffered.
  void early(SoupServerMessage* msg, std::string_view path) {
    note_current(msg);
    if (!host_ok(msg)) return refuse_early(msg, SOUP_STATUS_FORBIDDEN, "wrong Host");
    const char* method = soup_server_message_get_method(msg);
    if (path.substr(0, kIpcPrefix.size()) != kIpcPrefix) {
      // Pages, assets and events are only read; any other method could bring a body
      // that libsoup would buffer before answering.
      if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
        return refuse_early(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "method not allowed");
      }
      return;
    }
    if (std::strcmp(method, "POST") != 0) {
      return refuse_early(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "IPC requests use POST");
    }
    if (!key_ok(msg)) return refuse_early(msg, SOUP_STATUS_UNAUTHORIZED, "missing or wrong invoke key");
    SoupMessageHeaders* h = soup_server_message_get_request_headers(msg);
    SoupEncoding enc = soup_message_headers_get_encoding(h);
    if (enc == SOUP_ENCODING_CHUNKED) {
      // Without a declared length the cap could only be checked after buffering.
      return refuse_early(msg, SOUP_STATUS_LENGTH_REQUIRED, "IPC bodies need a Content-Length");
    }
    std::uint64_t length = enc == SOUP_ENCODING_CONTENT_LENGTH ? soup_message_headers_get_content_length(h) : 0;
    if (length > options.max_body) {
      return refuse_early(msg, SOUP_STATUS_REQUEST_ENTITY_TOO_LARGE, "request body too large");
    }
    collect_body(msg, length);
  }

  void handle(SoupServerMessage* msg, std::string_view path, GHashTable* query) {
    if (soup_server_message_get_status(msg) != 0) return;  // refused early
    // The request is read whole; until the answer is out nothing reads the connection, so
    // a client that leaves meanwhile is noticed here.
    note_read(msg);
    if (!host_ok(msg)) return respond_text(msg, SOUP_STATUS_FORBIDDEN, "wrong Host");
    if (path.substr(0, kIpcPrefix.size()) == kIpcPrefix) return handle_ipc(msg);
    const char* method = soup_server_message_get_method(msg);
    if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
      return respond_text(msg, SOUP_STATUS_METHOD_NOT_ALLOWED, "method not allowed");
    }
    if (path == kEventsPath) return handle_events(msg);
    if (path == kBootstrapPath) return handle_bootstrap(msg);
    handle_asset(msg, path, query);
  }

  void handle_ipc(SoupServerMessage* msg);
  void handle_events(SoupServerMessage* msg);
  void handle_bootstrap(SoupServerMessage* msg);
  void handle_asset(SoupServerMessage* msg, std::string_view path, GHashTable* query);
  bool serve_compressed(SoupServerMessage* msg, const AssetEntry& entry);
  void keepalive();
};

// ---- IPC ----------------------------------------------------------------------------

namespace {

// One request waiting for its reply; the message is held until the reply is written.
struct Pending {
  SoupServerMessage* msg = nullptr;
  LoopbackServer::Impl* server = nullptr;
  bool in_handler = true;  // still inside the soup handler: no pause needed
  bool paused = false;
};

// A file body goes out piece by piece: a few pieces are queued ahead and each one written
// lets the next be read, so the body never sits in memory whole.
constexpr std::size_t kFilePiece = 1u << 20;
constexpr int kFilePiecesAhead = 4;
constexpr const char* kFileSendKey = "kestrine-file-send";

struct FileSend {
  std::shared_ptr<const FileBody> file;
  LoopbackServer::Impl* server = nullptr;
  std::uint64_t next = 0;  // where the next piece starts
  bool complete = false;
  bool failed = false;
};

// Appends the next piece, or completes the body after the last one.
void append_file_piece(SoupServerMessage* msg, FileSend& s) {
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  if (s.failed || s.complete) return;
  if (s.next >= s.file->size()) {
    s.complete = true;
    soup_message_body_complete(body);
    return;
  }
  auto* piece = new Bytes();
  if (!s.file->read_piece(s.next, kFilePiece, *piece)) {
    delete piece;
    s.failed = true;
    s.server->drop_connection(msg);
    return;
  }
  s.next += piece->size();
  GBytes* b = g_bytes_new_with_free_func(piece->data(), piece->size(),
                                         [](gpointer v) { delete static_cast<Bytes*>(v); }, piece);
  soup_message_body_append_bytes(body, b);
  g_bytes_unref(b);
}

void send_file(LoopbackServer::Impl* server, SoupServerMessage* msg, std::shared_ptr<const FileBody> file) {
  SoupMessageHeaders* rh = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_content_length(rh, goffset(file->size()));
  soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
  auto* s = new FileSend{std::move(file), server};
  g_object_set_data_full(G_OBJECT(msg), kFileSendKey, s, [](gpointer v) { delete static_cast<FileSend*>(v); });
  for (int i = 0; i < kFilePiecesAhead; ++i) append_file_piece(msg, *s);
  g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer data) {
                     append_file_piece(m, *static_cast<FileSend*>(data));
                     if (!client_gone(m)) soup_server_message_unpause(m);
                   }),
                   s);
}

void write_reply(Pending& p, Reply reply) {
  SoupServerMessage* msg = p.msg;
  if (!msg) return;
  p.msg = nullptr;
  if (client_gone(msg)) {
    g_object_unref(msg);
    return;
  }
  SoupMessageHeaders* rh = soup_server_message_get_response_headers(msg);
  switch (reply.kind) {
    case Reply::Kind::json:
    case Reply::Kind::error:
      soup_server_message_set_status(msg, reply.kind == Reply::Kind::json ? SOUP_STATUS_OK : SOUP_STATUS_BAD_REQUEST,
                                     nullptr);
      soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, reply.json_text.data(),
                                       reply.json_text.size());
      break;
    case Reply::Kind::raw: {
      soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
      soup_message_headers_set_content_type(rh, "application/octet-stream", nullptr);
      for (const auto& [name, value] : reply.headers) soup_message_headers_replace(rh, name.c_str(), value.c_str());
      if (reply.file) {
        send_file(p.server, msg, std::move(reply.file));
        break;
      }
      GBytes* b = body_as_gbytes(std::move(reply.bytes));
      soup_message_body_append_bytes(soup_server_message_get_response_body(msg), b);
      g_bytes_unref(b);
      break;
    }
  }
  if (p.paused) soup_server_message_unpause(msg);
  g_object_unref(msg);
}

std::optional<std::string> command_from_path(const char* encoded_path) {
  std::string_view p(encoded_path);
  p.remove_prefix(kIpcPrefix.size());
  // Exactly one decoding step; a name with a NUL or a malformed escape names nothing.
  char* decoded = g_uri_unescape_segment(p.data(), p.data() + p.size(), nullptr);
  if (!decoded) return std::nullopt;
  std::string out(decoded);
  g_free(decoded);
  return out;
}

}  // namespace

void LoopbackServer::Impl::handle_ipc(SoupServerMessage* msg) {
  GUri* uri = soup_server_message_get_uri(msg);
  auto command = command_from_path(g_uri_get_path(uri));
  if (!command) {
    std::string text = Json(command_not_found(g_uri_get_path(uri) + kIpcPrefix.size())).dump();
    soup_server_message_set_status(msg, SOUP_STATUS_BAD_REQUEST, nullptr);
    soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, text.data(), text.size());
    return;
  }

  std::vector<std::pair<std::string, std::string>> headers;
  SoupMessageHeaders* h = soup_server_message_get_request_headers(msg);
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, h);
  const char *name, *value;
  while (soup_message_headers_iter_next(&it, &name, &value)) {
    std::string lower(name);
    for (auto& c : lower) c = char(g_ascii_tolower(c));
    // The key and the page's session cookie are the transport's; no command sees them.
    if (lower == "kestrine-invoke-key" || lower == "cookie") continue;
    headers.emplace_back(std::move(lower), value);
  }

  const char* ctype = soup_message_headers_get_content_type(h, nullptr);
  BuiltRequest built = make_ipc_request(std::move(*command), ctype ? ctype : "", take_body(msg), std::move(headers));
  if (!built.request) {
    soup_server_message_set_status(msg, SOUP_STATUS_BAD_REQUEST, nullptr);
    soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, built.error_json.data(),
                                     built.error_json.size());
    return;
  }
  Request req = std::move(*built.request);

  auto pending = std::make_shared<Pending>();
  pending->msg = SOUP_SERVER_MESSAGE(g_object_ref(msg));
  pending->server = this;
  Runtime* runtime = &shell.runtime();
  req.resolver = Resolver([pending, runtime](Reply reply) {
    runtime->run_on_main([pending, reply = std::move(reply)]() mutable { write_reply(*pending, std::move(reply)); });
  });
  shell.dispatch(std::move(req));
  pending->in_handler = false;
  if (pending->msg) {
    pending->paused = true;
    soup_server_message_pause(msg);
  }
}

// ---- events -------------------------------------------------------------------------

struct LoopbackServer::Impl::Stream {
  SoupServerMessage* msg = nullptr;  // owned reference while open
  std::uint64_t listener = 0;
  bool open = true;
};

namespace {
void stream_write(SoupServerMessage* msg, const std::string& text) {
  soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY, text.data(), text.size());
  soup_server_message_unpause(msg);
}
}  // namespace

void LoopbackServer::Impl::handle_events(SoupServerMessage* msg) {
  // The page's stream rides on its cookie; tools that hold the key may listen too.
  if (!session_ok(msg) && !key_ok(msg)) return respond_text(msg, SOUP_STATUS_UNAUTHORIZED, "no session");
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  SoupMessageHeaders* rh = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_content_type(rh, "text/event-stream", nullptr);
  soup_message_headers_replace(rh, "Cache-Control", "no-store");
  soup_message_headers_set_encoding(rh, SOUP_ENCODING_CHUNKED);
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  soup_message_body_set_accumulate(body, FALSE);

  auto stream = std::make_shared<Stream>();
  stream->msg = SOUP_SERVER_MESSAGE(g_object_ref(msg));
  streams.push_back(stream);
  EventHub* hub = &shell.events();
  stream->listener = hub->listen([stream](const std::string& name, const std::string& payload) {
    if (!stream->open) return;
    stream_write(stream->msg, "event: " + name + "\ndata: " + payload + "\n\n");
  });
  auto* closer = new std::function<void()>([this, msg] { end_stream(msg); });
  g_signal_connect_data(
      msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
      closer, [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); }, GConnectFlags(0));
  g_signal_connect_data(
      msg, "disconnected",
      G_CALLBACK(+[](SoupServerMessage*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }),
      new std::function<void()>(*closer), [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      GConnectFlags(0));
  stream_write(msg, ": connected\n\n");
}

// Stops sending events to a stream and lets its message go.
void LoopbackServer::Impl::end_stream(SoupServerMessage* msg) {
  auto it = std::find_if(streams.begin(), streams.end(), [msg](const auto& s) { return s->msg == msg; });
  if (it == streams.end()) return;
  std::shared_ptr<Stream> stream = *it;
  streams.erase(it);
  stream->open = false;
  shell.events().unlisten(stream->listener);
  g_object_unref(stream->msg);
}

void LoopbackServer::Impl::keepalive() {
  // A comment line now and then finds streams whose reader went away.
  auto current = streams;
  for (auto& s : current) {
    if (s->open) stream_write(s->msg, ": ping\n\n");
  }
}

// ---- page and assets ----------------------------------------------------------------

void LoopbackServer::Impl::handle_bootstrap(SoupServerMessage* msg) {
  if (!session_ok(msg)) return respond_text(msg, SOUP_STATUS_UNAUTHORIZED, "no session");
  // Only the page itself may load the key: a page of another local port is same-site,
  // so the cookie alone would not keep it out.
  std::string_view site = header(msg, "Sec-Fetch-Site");
  if (!site.empty() && site != "same-origin") return respond_text(msg, SOUP_STATUS_FORBIDDEN, "cross-origin load refused");
  Json boot = {{"transport", "loopback"}, {"invokeKey", shell.invoke_key().text()}, {"ipcBase", "/ipc/"},
               {"eventsUrl", std::string(kEventsPath)}, {"platform", "linux"}};
  if (!shell.context().page_origins.empty()) boot["origins"] = shell.context().page_origins;
  std::string js = "window.__KESTRINE__ = " + boot.dump() + ";\n";
  SoupMessageHeaders* rh = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(rh, "Cache-Control", "no-store");
  soup_message_headers_replace(rh, "Cross-Origin-Resource-Policy", "same-origin");
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  soup_server_message_set_response(msg, "text/javascript", SOUP_MEMORY_COPY, js.data(), js.size());
}

namespace {

// Whether an Accept-Encoding header takes `coding` (a listed token without q=0).
bool accepts_coding(const char* header, std::string_view coding) {
  if (!header) return false;
  std::string_view rest(header);
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    std::size_t semi = item.find(';');
    std::string_view name = item.substr(0, semi);
    while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.size() != coding.size() || g_ascii_strncasecmp(name.data(), coding.data(), coding.size()) != 0) continue;
    if (semi == std::string_view::npos) return true;
    std::string params(item.substr(semi + 1));
    const char* q = std::strstr(params.c_str(), "q=");
    return !q || g_ascii_strtod(q + 2, nullptr) > 0;
  }
  return false;
}

GBytes* gzip_bytes(const std::vector<std::uint8_t>& raw) {
  GZlibCompressor* z = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 6);
  GOutputStream* mem = g_memory_output_stream_new_resizable();
  GOutputStream* out = g_converter_output_stream_new(mem, G_CONVERTER(z));
  gsize written = 0;
  bool ok = g_output_stream_write_all(out, raw.data(), raw.size(), &written, nullptr, nullptr) &&
            g_output_stream_close(out, nullptr, nullptr);
  GBytes* bytes = ok ? g_memory_output_stream_steal_as_bytes(G_MEMORY_OUTPUT_STREAM(mem)) : nullptr;
  g_object_unref(out);
  g_object_unref(mem);
  g_object_unref(z);
  return bytes;
}

// Files under /assets/ carry their content's hash in their names, so a browser may keep
// them: a reload then reuses them (and the code it compiled from them) without asking.
void mark_cacheable(SoupMessageHeaders* rh, std::string_view key) {
  if (key.rfind("/assets/", 0) == 0) soup_message_headers_replace(rh, "Cache-Control", "private, max-age=31536000, immutable");
}

}  // namespace

// Scripts, styles and other files go out compressed when the request takes it: the stored
// Brotli block as it is, else gzip made once. The page itself is always decompressed (it
// gets its bootstrap).
bool LoopbackServer::Impl::serve_compressed(SoupServerMessage* msg, const AssetEntry& entry) {
  std::string_view key(entry.key);
  if (key.size() >= 5 && key.compare(key.size() - 5, 5, ".html") == 0) return false;
  const char* accept = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Accept-Encoding");
  GBytes* body = nullptr;
  const char* coding = nullptr;
  if (accepts_coding(accept, "br")) {
    body = g_bytes_new_static(entry.data, entry.size);
    coding = "br";
  } else if (accepts_coding(accept, "gzip")) {
    auto it = gzipped.find(&entry);
    if (it == gzipped.end()) {
      auto raw = decompress_asset(entry);
      GBytes* made = raw ? gzip_bytes(*raw) : nullptr;
      if (!made) return false;
      it = gzipped.emplace(&entry, made).first;
    }
    body = g_bytes_ref(it->second);
    coding = "gzip";
  } else {
    return false;
  }
  SoupMessageHeaders* rh = soup_server_message_get_response_headers(msg);
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  soup_message_headers_set_content_type(rh, std::string(content_type_for(key)).c_str(), nullptr);
  soup_message_headers_replace(rh, "Content-Encoding", coding);
  soup_message_headers_replace(rh, "Vary", "Accept-Encoding");
  mark_cacheable(rh, key);
  soup_message_body_append_bytes(soup_server_message_get_response_body(msg), body);
  g_bytes_unref(body);
  return true;
}

void LoopbackServer::Impl::handle_asset(SoupServerMessage* msg, std::string_view path, GHashTable* query) {
  bool has_session = session_ok(msg);
  const char* token = query ? static_cast<const char*>(g_hash_table_lookup(query, "launch")) : nullptr;
  bool launching = !has_session && token && !launch_token.empty() && constant_time_equal(token, launch_token);
  if (!has_session && !launching) {
    return respond_text(msg, SOUP_STATUS_UNAUTHORIZED,
                        "This page needs the launch link that kestrine printed when it started. Each start prints "
                        "a new link, and a link opens the page only once: another browser, or this one after a "
                        "restart, can't use it again. Start kestrine again and open the new link it prints.");
  }
  const AssetTable* table = shell.context().assets;
  char* decoded = g_uri_unescape_string(std::string(path).c_str(), nullptr);
  std::string p = decoded ? decoded : "";
  g_free(decoded);
  const AssetEntry* entry = table ? resolve_asset(*table, p) : nullptr;
  if (entry && has_session && !launching && serve_compressed(msg, *entry)) return;
  auto asset = table ? serve_asset(*table, p) : std::nullopt;
  if (!asset) return respond_text(msg, SOUP_STATUS_NOT_FOUND, "not found");
  // The launch link opens the page, nothing else; it works once.
  if (launching && !asset->html) return respond_text(msg, SOUP_STATUS_UNAUTHORIZED, "the launch link opens the page only");
  bool launched = false;
  if (launching) {
    launch_token.clear();
    session = random_hex(32);
    launched = true;
  }

  SoupMessageHeaders* rh = soup_server_message_get_response_headers(msg);
  if (launched) {
    std::string cookie = cookie_name + "=" + session + "; Path=/; HttpOnly; SameSite=Strict";
    soup_message_headers_append(rh, "Set-Cookie", cookie.c_str());
  }
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  soup_message_headers_set_content_type(rh, std::string(asset->content_type).c_str(), nullptr);
  mark_cacheable(rh, asset->key);
  if (asset->html) {
    soup_message_headers_replace(rh, "Content-Security-Policy", shell.context().csp.c_str());
    std::string_view html(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size());
    std::size_t at = bootstrap_insert_offset(html);
    asset->bytes.insert(asset->bytes.begin() + std::ptrdiff_t(at), kBootstrapTag.begin(), kBootstrapTag.end());
  }
  auto* owned = new Bytes(std::move(asset->bytes));
  GBytes* b = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                         [](gpointer v) { delete static_cast<Bytes*>(v); }, owned);
  soup_message_body_append_bytes(soup_server_message_get_response_body(msg), b);
  g_bytes_unref(b);
}

// ---- connections --------------------------------------------------------------------

struct LoopbackServer::Impl::Conn {
  GSocket* socket = nullptr;          // owned; closed here, never by libsoup
  GSocketAddress* local = nullptr;    // owned
  GSocketAddress* remote = nullptr;   // owned; libsoup's messages on it carry this object
  SoupServerMessage* current = nullptr;  // the request libsoup serves now (not owned)
  bool lent = false;      // libsoup holds the connection for a request
  bool reusable = false;  // the last exchange ended whole and both sides keep the connection
  bool closed = false;
  int low_water = 1;      // SO_RCVLOWAT while a request line is only partly in
  std::size_t drained = 0;
  GSource* watch = nullptr;
  guint timer = 0;

  void stop_watching() {
    if (watch) {
      g_source_destroy(watch);
      g_source_unref(watch);
      watch = nullptr;
    }
    if (timer) {
      g_source_remove(timer);
      timer = 0;
    }
  }
  void set_low_water(int n) {
    if (n == low_water) return;
    low_water = n;
    setsockopt(g_socket_get_fd(socket), SOL_SOCKET, SO_RCVLOWAT, &n, sizeof n);
  }
};

namespace {

using ConnPtr = std::shared_ptr<LoopbackServer::Impl::Conn>;
using ConnCallback = std::function<bool()>;

// Calls `fn` while it returns true, whenever the socket is readable or has closed.
GSource* watch_socket(GSocket* socket, ConnCallback fn) {
  GSource* src = g_socket_create_source(socket, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), nullptr);
  g_source_set_callback(
      src, G_SOURCE_FUNC(+[](GSocket*, GIOCondition, gpointer data) -> gboolean {
        return (*static_cast<ConnCallback*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      }),
      new ConnCallback(std::move(fn)), [](gpointer data) { delete static_cast<ConnCallback*>(data); });
  g_source_attach(src, nullptr);
  return src;
}

guint after_seconds(unsigned seconds, std::function<void()> fn) {
  return g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, seconds,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return gboolean(G_SOURCE_REMOVE);
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void later(std::function<void()> fn) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return gboolean(G_SOURCE_REMOVE);
      },
      new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Looks at what has arrived without taking it: its size, 0 when the peer closed, -1 when
// nothing is there yet, -2 on an error.
ssize_t peek(GSocket* socket, char* buf, std::size_t size) {
  ssize_t n = ::recv(g_socket_get_fd(socket), buf, size, MSG_PEEK | MSG_DONTWAIT);
  if (n >= 0) return n;
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? -1 : -2;
}

// Whether the connection may carry another request after this exchange (HTTP/1.1 keeps
// it unless either side said close; HTTP/1.0 only when the client asked to keep it).
bool keeps_connection(SoupServerMessage* msg) {
  SoupMessageHeaders* req = soup_server_message_get_request_headers(msg);
  SoupMessageHeaders* res = soup_server_message_get_response_headers(msg);
  if (soup_message_headers_header_contains(req, "Connection", "close") ||
      soup_message_headers_header_contains(res, "Connection", "close")) {
    return false;
  }
  SoupEncoding enc = soup_message_headers_get_encoding(res);
  if (enc == SOUP_ENCODING_EOF || enc == SOUP_ENCODING_UNRECOGNIZED) return false;
  if (soup_server_message_get_http_version(msg) == SOUP_HTTP_1_0) {
    return soup_message_headers_header_contains(req, "Connection", "keep-alive");
  }
  return true;
}

constexpr std::size_t kDrainCap = 1u << 20;
constexpr unsigned kDrainSeconds = 5;

}  // namespace

std::shared_ptr<LoopbackServer::Impl::Conn> LoopbackServer::Impl::conn_of(SoupServerMessage* msg) const {
  auto it = conns.find(soup_server_message_get_remote_address(msg));
  return it == conns.end() ? nullptr : it->second;
}

void LoopbackServer::Impl::note_current(SoupServerMessage* msg) {
  if (auto c = conn_of(msg)) c->current = msg;
}

void LoopbackServer::Impl::note_read(SoupServerMessage* msg) {
  if (auto c = conn_of(msg)) watch_for_leaving(c, msg);
}

void LoopbackServer::Impl::accept(GSocketConnection* connection) {
  auto c = std::make_shared<Conn>();
  c->socket = G_SOCKET(g_object_ref(g_socket_connection_get_socket(connection)));
  c->local = g_socket_get_local_address(c->socket, nullptr);
  c->remote = g_socket_get_remote_address(c->socket, nullptr);
  if (!c->local || !c->remote) {
    // Gone before it could be looked at.
    if (c->local) g_object_unref(c->local);
    if (c->remote) g_object_unref(c->remote);
    g_socket_close(c->socket, nullptr);
    g_object_unref(c->socket);
    return;
  }
  // Answers go out in more than one write (head, body): without this, each small answer
  // would wait for the client's delayed acknowledgement.
  g_socket_set_option(c->socket, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
  conns.emplace(c->remote, c);
  wait_for_request(c);
}

// Between requests the connection is ours: a closed peer or a long silence closes it.
void LoopbackServer::Impl::wait_for_request(const ConnPtr& c) {
  c->stop_watching();
  c->lent = false;
  c->current = nullptr;
  std::weak_ptr<Conn> weak = c;
  c->watch = watch_socket(c->socket, [this, weak] {
    auto c = weak.lock();
    return c && !c->closed && request_ready(c);
  });
  c->timer = after_seconds(options.idle_seconds, [this, weak] {
    auto c = weak.lock();
    if (!c || c->closed) return;
    c->timer = 0;
    close_conn(c);
  });
}

// Called when the idle connection is readable; false once the watch is done with.
bool LoopbackServer::Impl::request_ready(const ConnPtr& c) {
  std::vector<char> buf(kMaxRequestLine + 2);
  ssize_t n = peek(c->socket, buf.data(), buf.size());
  if (n == -1) return true;
  if (n <= 0) {
    close_conn(c);
    return false;
  }
  std::string_view head(buf.data(), std::size_t(n));
  std::size_t eol = head.find('\n');
  if ((eol == std::string_view::npos && std::size_t(n) > kMaxRequestLine) ||
      (eol != std::string_view::npos && eol > kMaxRequestLine)) {
    refuse_line(c);
    return false;
  }
  if (eol == std::string_view::npos) {
    // The request line is still coming: wake again once more of it is in.
    c->set_low_water(int(n) + 1);
    return true;
  }
  c->set_low_water(1);
  lend(c);
  return false;
}

// libsoup reads and answers one request on a stream of its own over the socket; closing
// that stream leaves the socket open, and the exchange's end gives the connection back.
void LoopbackServer::Impl::lend(const ConnPtr& c) {
  c->stop_watching();
  c->watch = nullptr;
  c->lent = true;
  c->reusable = false;
  c->current = nullptr;
  GSocketConnection* fresh = g_socket_connection_factory_create_connection(c->socket);
  GIOStream* io = g_simple_io_stream_new(g_io_stream_get_input_stream(G_IO_STREAM(fresh)),
                                         g_io_stream_get_output_stream(G_IO_STREAM(fresh)));
  // Dropping it would close the streams lent with it, so it goes with the lent stream;
  // even then it leaves the socket open, as the socket has other owners.
  g_object_set_data_full(G_OBJECT(io), "kestrine-socket-connection", fresh, g_object_unref);
  GError* err = nullptr;
  gboolean ok = soup_server_accept_iostream(server, io, c->local, c->remote, &err);
  g_object_unref(io);
  if (!ok) {
    g_clear_error(&err);
    c->lent = false;
    close_conn(c);
  }
}

// libsoup is done with the request (answered, failed, or its connection taken); it lets
// go of a connection it was lent once the exchange ends, so it comes back here.
void LoopbackServer::Impl::exchange_ended(SoupServerMessage* msg, bool complete) {
  auto c = conn_of(msg);
  if (!c || !c->lent || c->closed) return;
  c->stop_watching();
  c->reusable = complete && keeps_connection(msg);
  std::weak_ptr<Conn> weak = c;
  later([this, weak] {
    if (auto c = weak.lock()) take_back(c);
  });
}

void LoopbackServer::Impl::take_back(const ConnPtr& c) {
  if (c->closed || !c->lent) return;
  c->lent = false;
  if (c->reusable) wait_for_request(c);
  else close_conn(c);
}

// While an answer is pending or streaming, libsoup does not read the connection: a peer
// that closes it meanwhile is seen here and its request given up.
void LoopbackServer::Impl::watch_for_leaving(const ConnPtr& c, SoupServerMessage* msg) {
  c->stop_watching();
  c->current = msg;
  std::weak_ptr<Conn> weak = c;
  c->watch = watch_socket(c->socket, [this, weak, msg] {
    auto c = weak.lock();
    if (!c || c->closed || !c->lent || c->current != msg) return false;
    char byte;
    ssize_t n = peek(c->socket, &byte, 1);
    if (n == -1) return true;
    if (n > 0) return false;  // a next request sent early: libsoup's to read after this one
    g_source_unref(c->watch);
    c->watch = nullptr;
    peer_left(c);
    return false;
  });
}

void LoopbackServer::Impl::peer_left(const ConnPtr& c) {
  SoupServerMessage* msg = c->current;
  if (msg && c->lent) {
    g_object_set_data(G_OBJECT(msg), kGoneKey, GINT_TO_POINTER(1));
    end_stream(msg);
    c->lent = false;
    if (GIOStream* io = soup_server_message_steal_connection(msg)) {
      g_io_stream_close(io, nullptr, nullptr);
      g_object_unref(io);
    }
  }
  close_conn(c);
}

// A request line past the limit is answered from what arrived, without reading it.
void LoopbackServer::Impl::refuse_line(const ConnPtr& c) {
  const std::string text = "request line too long";
  answer_and_close(c, "HTTP/1.1 414 " + std::string(soup_status_get_phrase(SOUP_STATUS_REQUEST_URI_TOO_LONG)) +
                          "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                          std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + text);
}

// Sends a refusal and closes the connection. What the client still sends is read and
// dropped for a while (up to a bound), so that closing with unread bytes does not reset
// the connection before the client has read the answer.
void LoopbackServer::Impl::answer_and_close(const ConnPtr& c, const std::string& response) {
  c->stop_watching();
  c->set_low_water(1);
  if (g_socket_send_with_blocking(c->socket, response.data(), response.size(), TRUE, nullptr, nullptr) !=
          gssize(response.size()) ||
      !g_socket_shutdown(c->socket, FALSE, TRUE, nullptr)) {
    close_conn(c);
    return;
  }
  std::weak_ptr<Conn> weak = c;
  c->watch = watch_socket(c->socket, [this, weak] {
    auto c = weak.lock();
    if (!c || c->closed) return false;
    char scratch[16384];
    for (;;) {
      ssize_t n = ::recv(g_socket_get_fd(c->socket), scratch, sizeof scratch, MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
      if (n <= 0 || (c->drained += std::size_t(n)) > kDrainCap) break;
    }
    g_source_unref(c->watch);
    c->watch = nullptr;
    close_conn(c);
    return false;
  });
  c->timer = after_seconds(kDrainSeconds, [this, weak] {
    auto c = weak.lock();
    if (!c || c->closed) return;
    c->timer = 0;
    close_conn(c);
  });
}

void LoopbackServer::Impl::close_conn(const ConnPtr& c) {
  if (c->closed) return;
  c->closed = true;
  c->stop_watching();
  g_socket_close(c->socket, nullptr);
  conns.erase(c->remote);
  g_object_unref(c->socket);
  g_object_unref(c->local);
  g_object_unref(c->remote);
  c->socket = nullptr;
  c->local = c->remote = nullptr;
}

// Refuses a request from its headers alone. libsoup would go on to read the whole body
// before answering, so the message is paused (nothing more is read) and, once out of
// libsoup's reading code, its connection is taken over, answered and closed.
void LoopbackServer::Impl::refuse_early(SoupServerMessage* msg, unsigned status, std::string_view text) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_pause(msg);
  std::string response = "HTTP/1.1 " + std::to_string(status) + " " + soup_status_get_phrase(status) +
                         "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " +
                         std::to_string(text.size()) + "\r\nConnection: close\r\n\r\n" + std::string(text);
  std::weak_ptr<Conn> weak = conn_of(msg);
  g_object_ref(msg);
  later([this, weak, msg, response = std::move(response)] {
    auto c = weak.lock();
    // A client that already went away leaves nothing to answer.
    if (c && !c->closed && c->lent && c->current == msg) {
      c->lent = false;
      // libsoup lets go of the message and of its own stream; the socket is ours.
      if (GIOStream* stream = soup_server_message_steal_connection(msg)) g_object_unref(stream);
      answer_and_close(c, response);
    }
    g_object_unref(msg);
  });
}

// Once the headers are out a read failure cannot become an error reply, so the connection
// is closed instead: the client sees a body shorter than its Content-Length, never bytes
// that were not read. Done from an idle callback, outside libsoup's own write.
void LoopbackServer::Impl::drop_connection(SoupServerMessage* msg) {
  std::weak_ptr<Conn> weak = conn_of(msg);
  g_object_ref(msg);
  later([this, weak, msg] {
    auto c = weak.lock();
    if (c && !c->closed && c->lent && c->current == msg) {
      g_object_set_data(G_OBJECT(msg), kGoneKey, GINT_TO_POINTER(1));
      c->lent = false;
      if (GIOStream* io = soup_server_message_steal_connection(msg)) {
        g_io_stream_close(io, nullptr, nullptr);
        g_object_unref(io);
      }
      close_conn(c);
    }
    g_object_unref(msg);
  });
}

// ---- server -------------------------------------------------------------------------

LoopbackServer::LoopbackServer(Shell& shell, LoopbackOptions options)
    : impl_(std::make_unique<Impl>(shell, options)) {}

LoopbackServer::~LoopbackServer() {
  Impl& s = *impl_;
  if (s.keepalive_source) g_source_remove(s.keepalive_source);
  if (s.service) {
    g_socket_service_stop(s.service);
    g_socket_listener_close(G_SOCKET_LISTENER(s.service));
    g_signal_handlers_disconnect_by_data(s.service, &s);
    g_object_unref(s.service);
  }
  if (s.server) {
    g_signal_handlers_disconnect_by_data(s.server, &s);
    soup_server_disconnect(s.server);
  }
  auto left = s.conns;
  for (auto& [remote, c] : left) s.close_conn(c);
  if (s.server) g_object_unref(s.server);
}

void LoopbackServer::start() {
  Impl& s = *impl_;
  s.server = SOUP_SERVER(g_object_new(SOUP_TYPE_SERVER, nullptr));
  soup_server_add_early_handler(
      s.server, nullptr,
      [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self) {
        static_cast<Impl*>(self)->early(msg, path);
      },
      &s, nullptr);
  soup_server_add_handler(
      s.server, nullptr,
      [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query, gpointer self) {
        static_cast<Impl*>(self)->handle(msg, path, query);
      },
      &s, nullptr);
  g_signal_connect(s.server, "request-finished", G_CALLBACK(+[](SoupServer*, SoupServerMessage* msg, gpointer self) {
                     static_cast<Impl*>(self)->exchange_ended(msg, true);
                   }),
                   &s);
  g_signal_connect(s.server, "request-aborted", G_CALLBACK(+[](SoupServer*, SoupServerMessage* msg, gpointer self) {
                     static_cast<Impl*>(self)->exchange_ended(msg, false);
                   }),
                   &s);

  // The connections are accepted here, not by libsoup: it keeps a connection whose client
  // closed it while idle open for ever, so it gets each one only for a request.
  s.service = g_socket_service_new();
  g_socket_listener_set_backlog(G_SOCKET_LISTENER(s.service), 128);
  GInetAddress* addr = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* sa = g_inet_socket_address_new(addr, s.options.port);
  GSocketAddress* bound = nullptr;
  GError* err = nullptr;
  gboolean ok = g_socket_listener_add_address(G_SOCKET_LISTENER(s.service), sa, G_SOCKET_TYPE_STREAM,
                                              G_SOCKET_PROTOCOL_TCP, nullptr, &bound, &err);
  g_object_unref(sa);
  g_object_unref(addr);
  if (!ok) {
    std::string why = err ? err->message : "unknown error";
    g_clear_error(&err);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(s.options.port) + ": " + why);
  }
  s.port = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound));
  g_object_unref(bound);
  g_signal_connect(s.service, "incoming",
                   G_CALLBACK(+[](GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
                     static_cast<Impl*>(self)->accept(connection);
                     return gboolean(TRUE);
                   }),
                   &s);
  g_socket_service_start(s.service);

  s.launch_token = random_hex(16);
  // Cookies ignore the port; a name per port keeps two running copies apart.
  s.cookie_name = "kestrine_session_" + std::to_string(s.port);
  s.keepalive_source = g_timeout_add_seconds(
      kKeepAliveSeconds,
      [](gpointer self) {
        static_cast<Impl*>(self)->keepalive();
        return gboolean(G_SOURCE_CONTINUE);
      },
      &s);
}

std::uint16_t LoopbackServer::port() const { return impl_->port; }

std::string LoopbackServer::launch_url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?launch=" + impl_->launch_token;
}

}  // namespace kestrine::shell
