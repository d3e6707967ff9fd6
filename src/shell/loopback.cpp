#include "shell/loopback.h"

#include "shell/ipc_request.h"

#include <libsoup/soup.h>

#include <array>
#include <unordered_map>
#include <cstring>
#include <stdexcept>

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

// Refuses a request from its headers alone. libsoup would go on to read the whole body
// before answering, so the message is paused (nothing more is read) and, once out of
// libsoup's reading code, its connection is taken over, answered and closed.
void refuse_early(SoupServerMessage* msg, unsigned status, std::string_view text) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_pause(msg);
  struct Refusal {
    SoupServerMessage* msg;
    std::string response;
  };
  auto* r = new Refusal{SOUP_SERVER_MESSAGE(g_object_ref(msg)), {}};
  r->response = "HTTP/1.1 " + std::to_string(status) + " " + soup_status_get_phrase(status) +
                "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(text.size()) +
                "\r\nConnection: close\r\n\r\n" + std::string(text);
  g_idle_add(
      [](gpointer data) {
        auto* r = static_cast<Refusal*>(data);
        // A client that already went away leaves nothing to answer.
        GIOStream* stream =
            soup_server_message_get_socket(r->msg) ? soup_server_message_steal_connection(r->msg) : nullptr;
        if (stream) {
          GOutputStream* out = g_io_stream_get_output_stream(stream);
          g_output_stream_write_all(out, r->response.data(), r->response.size(), nullptr, nullptr, nullptr);
          g_io_stream_close(stream, nullptr, nullptr);
          g_object_unref(stream);
        }
        g_object_unref(r->msg);
        delete r;
        return gboolean(G_SOURCE_REMOVE);
      },
      r);
}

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

  Impl(Shell& s, LoopbackOptions o) : shell(s), options(o) {}
  ~Impl() {
    for (auto& kept : gzipped) g_bytes_unref(kept.second);
  }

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
  std::uint64_t next = 0;  // where the next piece starts
  bool complete = false;
  bool failed = false;
};

// Once the headers are out a read failure cannot become an error reply, so the connection
// is closed instead: the client sees a body shorter than its Content-Length, never bytes
// that were not read. Done from an idle callback, outside libsoup's own write.
void drop_connection(SoupServerMessage* msg) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer m) {
        auto* msg = static_cast<SoupServerMessage*>(m);
        if (GIOStream* io = soup_server_message_steal_connection(msg)) {
          g_io_stream_close(io, nullptr, nullptr);
          g_object_unref(io);
        }
        return gboolean(G_SOURCE_REMOVE);
      },
      g_object_ref(msg), g_object_unref);
}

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
    drop_connection(msg);
    return;
  }
  s.next += piece->size();
  GBytes* b = g_bytes_new_with_free_func(piece->data(), piece->size(),
                                         [](gpointer v) { delete static_cast<Bytes*>(v); }, piece);
  soup_message_body_append_bytes(body, b);
  g_bytes_unref(b);
}

void send_file(SoupServerMessage* msg, std::shared_ptr<const FileBody> file) {
  SoupMessageHeaders* rh = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_content_length(rh, goffset(file->size()));
  soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
  auto* s = new FileSend{std::move(file)};
  g_object_set_data_full(G_OBJECT(msg), kFileSendKey, s, [](gpointer v) { delete static_cast<FileSend*>(v); });
  for (int i = 0; i < kFilePiecesAhead; ++i) append_file_piece(msg, *s);
  g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer data) {
                     append_file_piece(m, *static_cast<FileSend*>(data));
                     soup_server_message_unpause(m);
                   }),
                   s);
}

void write_reply(Pending& p, Reply reply) {
  SoupServerMessage* msg = p.msg;
  if (!msg) return;
  p.msg = nullptr;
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
        send_file(msg, std::move(reply.file));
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
  auto* closer = new std::function<void()>([this, stream, hub] {
    if (!stream->open) return;
    stream->open = false;
    hub->unlisten(stream->listener);
    std::erase(streams, stream);
    g_object_unref(stream->msg);
  });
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

// ---- server -------------------------------------------------------------------------

LoopbackServer::LoopbackServer(Shell& shell, LoopbackOptions options)
    : impl_(std::make_unique<Impl>(shell, options)) {}

LoopbackServer::~LoopbackServer() {
  if (impl_->keepalive_source) g_source_remove(impl_->keepalive_source);
  if (impl_->server) {
    soup_server_disconnect(impl_->server);
    g_object_unref(impl_->server);
  }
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

  GInetAddress* addr = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* sa = g_inet_socket_address_new(addr, s.options.port);
  GError* err = nullptr;
  gboolean ok = soup_server_listen(s.server, sa, SoupServerListenOptions(0), &err);
  g_object_unref(sa);
  g_object_unref(addr);
  if (!ok) {
    std::string why = err ? err->message : "unknown error";
    g_clear_error(&err);
    throw std::runtime_error("cannot listen on 127.0.0.1:" + std::to_string(s.options.port) + ": " + why);
  }
  GSList* uris = soup_server_get_uris(s.server);
  if (uris) s.port = std::uint16_t(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));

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
