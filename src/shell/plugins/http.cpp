// The HTTP client plugin over libsoup 3: the page's requests to the maker's services.
// Every address is checked against the command's URL scope before a connection is made,
// and again for every redirect hop, which is followed here rather than by libsoup so no
// hop can leave the scope. Bodies travel raw both ways, or stream to a file. Nothing here
// logs a header, a body or a query: they carry tokens and codes.
#include <fcntl.h>
#include <libsoup/soup.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "shell/plugins/env.h"
#include "shell/plugins/plugins.h"

namespace kestrine::shell {

namespace {

constexpr int kMaxRedirects = 20;
// Each read asks for this much; a loopback or TLS stream answers with what it has.
constexpr std::size_t kReadPiece = 256 << 10;
// A reply body is held whole in memory until the page takes it: past this it is refused.
constexpr std::size_t kMaxBody = std::size_t(64) << 20;

std::string percent_decode(std::string_view s) {
  char* d = g_uri_unescape_segment(s.data(), s.data() + s.size(), nullptr);
  std::string out = d ? d : "";
  g_free(d);
  return out;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return s;
}

// Headers that belong to the connection, which libsoup writes itself.
bool page_may_set(const std::string& lower_name) {
  static const char* const kRefused[] = {"host", "content-length", "transfer-encoding", "connection", "keep-alive",
                                         "upgrade", "te", "trailer", "expect"};
  for (const char* r : kRefused)
    if (lower_name == r) return false;
  return lower_name.rfind("proxy-", 0) != 0;
}

bool is_token(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) {
    return std::isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
  });
}

std::string uri_text(GUri* uri) {
  char* s = g_uri_to_string(uri);
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// "scheme://host:port" of a normalised address, the default port written out.
std::string origin_of(const std::string& url) {
  GUri* uri = g_uri_parse(url.c_str(), GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr);
  if (!uri) return {};
  std::string scheme = g_uri_get_scheme(uri) ? lower(g_uri_get_scheme(uri)) : "";
  int port = g_uri_get_port(uri);
  if (port < 0) port = scheme == "https" ? 443 : 80;
  std::string out = scheme + "://" + (g_uri_get_host(uri) ? lower(g_uri_get_host(uri)) : "") + ":" +
                    std::to_string(port);
  g_uri_unref(uri);
  return out;
}

// Credentials meant for one server: not sent on to another, as browsers and curl do.
bool is_credential(const std::string& name) {
  std::string n = lower(name);
  return n == "authorization" || n == "cookie" || n == "proxy-authorization";
}

std::string body_too_large() {
  return "error reading the response body: the body is larger than " + std::to_string(kMaxBody >> 20) + " MiB";
}

std::string download_too_large(std::uint64_t limit) {
  return "error reading the response body: the body is larger than its declared size of " + std::to_string(limit) +
         " bytes";
}

std::string gerror_text(GError* e) { return e && e->message ? e->message : "unknown error"; }

// A reply body streamed to a temporary file beside its target, hashed as it arrives; the
// temporary file becomes the target only when the whole body has arrived (and matched
// the digest asked for), and is removed on any failure.
struct Download {
  Parent parent;  // the target's folder, held open
  std::string path;
  std::string tmp;  // the temporary name in that folder; empty once gone
  int fd = -1;
  EVP_MD_CTX* sha = EVP_MD_CTX_new();
  std::uint64_t written = 0;
  std::optional<std::uint64_t> limit;
  std::string expected;  // lower-case hexadecimal digest, or empty

  ~Download() {
    discard();
    EVP_MD_CTX_free(sha);
  }
  void discard() {
    if (fd >= 0) ::close(fd);
    fd = -1;
    if (!tmp.empty()) ::unlinkat(parent.fd, tmp.c_str(), 0);
    tmp.clear();
  }
};

struct Fetch final : Resource {
  SoupSession* session = nullptr;  // the plugin's; lives for the run
  const Capability* capability = nullptr;
  std::shared_ptr<PluginEnv> env;
  std::uint32_t rid = 0;
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  GBytes* body = nullptr;
  GCancellable* cancel = g_cancellable_new();
  SoupMessage* msg = nullptr;
  GInputStream* stream = nullptr;
  int hops = 0;
  bool sent = false;
  bool reading = false;
  Resolver pending;  // the fetch_send or fetch_read_body waiting for libsoup
  Bytes data;
  std::unique_ptr<std::uint8_t[]> piece;  // one read's landing place
  std::unique_ptr<Download> download;     // set by fetch_download

  ~Fetch() override {
    if (stream) g_object_unref(stream);
    if (msg) g_object_unref(msg);
    if (body) g_bytes_unref(body);
    g_object_unref(cancel);
  }
  void on_close() override { g_cancellable_cancel(cancel); }
};

// The holder the async callbacks get: keeps the fetch alive until libsoup is done.
struct Pending {
  std::shared_ptr<Fetch> fetch;
};

void start(std::shared_ptr<Fetch> f);

void fail(Fetch& f, const std::string& text) {
  if (f.download) f.download->discard();
  f.pending.reject_text(text);
  if (f.env) f.env->resources.close(f.rid);
}

Json header_list(SoupMessageHeaders* h) {
  Json list = Json::array();
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, h);
  const char *name, *value;
  while (soup_message_headers_iter_next(&it, &name, &value)) list.push_back(Json::array({name, value}));
  return list;
}

void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  Fetch& f = *p->fetch;
  GError* error = nullptr;
  GInputStream* stream = soup_session_send_finish(SOUP_SESSION(source), result, &error);
  if (!stream) {
    bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    std::string text = cancelled ? "Request cancelled" : "error sending request: " + gerror_text(error);
    g_clear_error(&error);
    return fail(f, text);
  }
  const guint status = soup_message_get_status(f.msg);
  const char* location = soup_message_headers_get_one(soup_message_get_response_headers(f.msg), "Location");
  const bool redirect = (status == 301 || status == 302 || status == 303 || status == 307 || status == 308);
  if (redirect && location) {
    g_object_unref(stream);
    GUri* next = g_uri_parse_relative(soup_message_get_uri(f.msg), location, GUriFlags(SOUP_HTTP_URI_FLAGS), nullptr);
    std::string next_url = next ? uri_text(next) : std::string(location);
    if (next) g_uri_unref(next);
    if (++f.hops > kMaxRedirects) return fail(f, "error following redirect: too many redirects");
    auto normalized = next ? normalize_http_url(next_url) : std::nullopt;
    if (!normalized || !url_scope_allows(*f.capability, "plugin:http|fetch", *normalized)) {
      return fail(f, "url not allowed on the configured scope: " + next_url);
    }
    next_url = *normalized;
    // As browsers do: 303, and 301/302 after a POST, go on as a GET without the body.
    if (status == 303 || ((status == 301 || status == 302) && f.method == "POST")) {
      if (f.method != "HEAD") f.method = "GET";
      if (f.body) g_bytes_unref(f.body);
      f.body = nullptr;
      f.headers.erase(std::remove_if(f.headers.begin(), f.headers.end(),
                                     [](const auto& h) { return lower(h.first) == "content-type"; }),
                      f.headers.end());
    }
    if (origin_of(next_url) != origin_of(f.url)) {
      f.headers.erase(std::remove_if(f.headers.begin(), f.headers.end(),
                                     [](const auto& h) { return is_credential(h.first); }),
                      f.headers.end());
    }
    f.url = next_url;
    return start(p->fetch);
  }
  f.stream = stream;
  Json answer = {{"status", status},
                 {"statusText", soup_message_get_reason_phrase(f.msg) ? soup_message_get_reason_phrase(f.msg) : ""},
                 {"url", f.url},
                 {"headers", header_list(soup_message_get_response_headers(f.msg))},
                 {"rid", f.rid}};
  f.pending.resolve(answer);
}

void start(std::shared_ptr<Fetch> f) {
  if (f->msg) g_object_unref(f->msg);
  f->msg = soup_message_new(f->method.c_str(), f->url.c_str());
  if (!f->msg) return fail(*f, "error sending request: invalid url " + f->url);
  // Redirects are followed by on_sent, after the scope check.
  soup_message_add_flags(f->msg, SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* h = soup_message_get_request_headers(f->msg);
  for (const auto& [name, value] : f->headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  if (f->body) soup_message_set_request_body_from_bytes(f->msg, nullptr, f->body);
  soup_session_send_async(f->session, f->msg, G_PRIORITY_DEFAULT, f->cancel, on_sent, new Pending{f});
}

void on_read(GObject* source, GAsyncResult* result, gpointer data);
void finish_download(Fetch& f);

void read_next(std::shared_ptr<Fetch> f) {
  if (!f->piece) f->piece = std::make_unique<std::uint8_t[]>(kReadPiece);
  g_input_stream_read_async(f->stream, f->piece.get(), kReadPiece, G_PRIORITY_DEFAULT, f->cancel, on_read,
                            new Pending{f});
}

// The whole body is in the temporary file: it takes the target's name unless its digest
// differs from the one asked for. Answers {size, sha256, saved}.
void finish_download(Fetch& f) {
  Download& d = *f.download;
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int md_len = 0;
  EVP_DigestFinal_ex(d.sha, md, &md_len);
  static const char* const kHex = "0123456789abcdef";
  std::string hex;
  for (unsigned i = 0; i < md_len; ++i) {
    hex += kHex[md[i] >> 4];
    hex += kHex[md[i] & 15];
  }
  int err = 0;
  if (::fsync(d.fd) != 0) err = errno;
  if (::close(d.fd) != 0 && !err) err = errno;
  d.fd = -1;
  if (!err && (d.expected.empty() || d.expected == hex) &&
      ::renameat(d.parent.fd, d.tmp.c_str(), d.parent.fd, d.parent.name.c_str()) != 0)
    err = errno;
  if (err) return fail(f, "failed to write file at path: " + d.path + " with error: " + os_error(err));
  const bool saved = d.expected.empty() || d.expected == hex;
  if (saved) {
    d.tmp.clear();
    ::fsync(d.parent.fd);
  } else {
    d.discard();
  }
  f.pending.resolve(Json{{"size", d.written}, {"sha256", hex}, {"saved", saved}});
  if (f.env) f.env->resources.close(f.rid);
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Pending> p(static_cast<Pending*>(data));
  Fetch& f = *p->fetch;
  GError* error = nullptr;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, &error);
  if (n < 0) {
    bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
    std::string text = cancelled ? "Request cancelled" : "error reading the response body: " + gerror_text(error);
    g_clear_error(&error);
    return fail(f, text);
  }
  if (n > 0 && f.download) {
    Download& d = *f.download;
    if (d.limit && d.written + std::uint64_t(n) > *d.limit) return fail(f, download_too_large(*d.limit));
    int err = 0;
    if (!write_all(d.fd, f.piece.get(), std::size_t(n), err))
      return fail(f, "failed to write file at path: " + d.path + " with error: " + os_error(err));
    EVP_DigestUpdate(d.sha, f.piece.get(), std::size_t(n));
    d.written += std::uint64_t(n);
    return read_next(p->fetch);
  }
  if (f.download) return finish_download(f);
  if (n > 0) {
    if (f.data.size() + std::size_t(n) > kMaxBody) return fail(f, body_too_large());
    f.data.insert(f.data.end(), f.piece.get(), f.piece.get() + n);
    return read_next(p->fetch);
  }
  f.pending.resolve_bytes(std::move(f.data));
  f.data = Bytes();
  if (f.env) f.env->resources.close(f.rid);
}

struct HttpState {
  SoupSession* session = nullptr;
};

class HttpPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "http"; }

  bool invoke(Request& req) override {
    const std::string& c = req.command;
    if (c != "fetch" && c != "fetch_send" && c != "fetch_read_body" && c != "fetch_cancel" &&
        c != "fetch_cancel_body" && c != "fetch_download")
      return false;
    auto env = plugin_env(req.app);
    if (!env || !env->context) {
      req.resolver.reject_text("the http plugin is not set up");
      return true;
    }
    if (c == "fetch") {
      create(req, env);
      return true;
    }
    std::string error;
    auto rid = arg_u32(req, "rid", error);
    if (!rid) {
      req.resolver.reject_text(error);
      return true;
    }
    auto f = env->resources.get_as<Fetch>(*rid);
    if (!f) {
      req.resolver.reject_text(invalid_resource(*rid));
      return true;
    }
    if (c == "fetch_cancel" || c == "fetch_cancel_body") {
      env->resources.close(*rid);
      req.resolver.resolve(Json(nullptr));
    } else if (c == "fetch_send") {
      if (f->sent) return req.resolver.reject_text("the request was already sent"), true;
      f->sent = true;
      f->pending = std::move(req.resolver);
      start(f);
    } else if (c == "fetch_download") {
      if (!f->stream || f->reading) return req.resolver.reject_text("the response body is not available"), true;
      start_download(req, *env, f);
    } else {
      if (!f->stream || f->reading) return req.resolver.reject_text("the response body is not available"), true;
      f->reading = true;
      f->pending = std::move(req.resolver);
      // A known length is reserved at once, so the body is copied once, not at every growth.
      goffset length = soup_message_headers_get_content_length(soup_message_get_response_headers(f->msg));
      if (length > goffset(kMaxBody)) {
        fail(*f, body_too_large());
        return true;
      }
      if (length > 0) f->data.reserve(std::size_t(length));
      read_next(f);
    }
    return true;
  }

 private:
  SoupSession* session() {
    if (!session_) {
      session_ = soup_session_new_with_options("user-agent", "Kestrine", "max-conns-per-host", 8, nullptr);
    }
    return session_;
  }

  // `fetch`: the request's body raw with its description in the header "http-request"
  // (percent-encoded JSON {method, url, headers: [[name, value], ...]}), or the
  // description alone as JSON arguments. Answers the request's resource id.
  void create(Request& req, const std::shared_ptr<PluginEnv>& env) {
    Json spec;
    if (req.raw_body) {
      const std::string* h = req.header("http-request");
      if (!h) return req.resolver.reject_text(invalid_args("http-request", "fetch", "missing request header"));
      spec = parse_json_bounded(percent_decode(*h));
    } else {
      spec = req.args;
    }
    if (!spec.is_object() || !spec.contains("url") || !spec["url"].is_string()) {
      return req.resolver.reject_text(invalid_args("url", "fetch", "expected a text"));
    }
    auto f = std::make_shared<Fetch>();
    f->url = spec["url"].get<std::string>();
    f->method = spec.value("method", std::string("GET"));
    std::transform(f->method.begin(), f->method.end(), f->method.begin(),
                   [](unsigned char ch) { return char(std::toupper(ch)); });
    if (!is_token(f->method)) return req.resolver.reject_text(invalid_args("method", "fetch", "not an HTTP method"));
    if (auto hs = spec.find("headers"); hs != spec.end() && hs->is_array()) {
      for (const auto& pair : *hs) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
          return req.resolver.reject_text(invalid_args("headers", "fetch", "expected [name, value] pairs"));
        std::string n = pair[0].get<std::string>();
        std::string v = pair[1].get<std::string>();
        if (!is_token(n) || v.find_first_of("\r\n") != std::string::npos)
          return req.resolver.reject_text(invalid_args("headers", "fetch", "invalid header"));
        if (page_may_set(lower(n))) f->headers.emplace_back(std::move(n), std::move(v));
      }
    }
    // The scope is checked before any connection is made, on the address as libsoup
    // will read it.
    auto normalized = normalize_http_url(f->url);
    if (!normalized || !url_scope_allows(env->context->capability, "plugin:http|fetch", *normalized)) {
      return req.resolver.reject_text("url not allowed on the configured scope: " + f->url);
    }
    f->url = *normalized;
    if (req.raw_body && !req.body.empty()) {
      auto* owned = new Bytes(std::move(req.body));
      f->body = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                           [](gpointer b) { delete static_cast<Bytes*>(b); }, owned);
    }
    f->session = session();
    f->capability = &env->context->capability;
    f->env = env;
    f->rid = env->resources.add(f);
    req.resolver.resolve(Json(f->rid));
  }

  // `fetch_download` {rid, path, size?, sha256?}: streams the sent request's body to
  // `path` (in the command's path scope). `size` caps the body; a declared length past
  // it is refused before anything is read. With `sha256` the file is kept only when its
  // digest matches. Answers {size, sha256 (lower case), saved}.
  static void start_download(Request& req, PluginEnv& env, const std::shared_ptr<Fetch>& f) {
    std::string error;
    auto path = arg_string(req, "path", error);
    if (!path) return req.resolver.reject_text(error);
    auto d = std::make_unique<Download>();
    d->path = *path;
    if (const Json* size = req.args.is_object() && req.args.contains("size") ? &req.args["size"] : nullptr;
        size && !size->is_null()) {
      if (!size->is_number_unsigned() && !(size->is_number_integer() && size->get<std::int64_t>() >= 0))
        return req.resolver.reject_text(invalid_args("size", "fetch_download", "expected a byte count"));
      d->limit = size->get<std::uint64_t>();
    }
    if (auto it = req.args.find("sha256"); it != req.args.end() && !it->is_null()) {
      std::string hex = it->is_string() ? lower(it->get<std::string>()) : "";
      if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
        return req.resolver.reject_text(invalid_args("sha256", "fetch_download", "expected 64 hexadecimal digits"));
      d->expected = hex;
    }
    if (impossible_path(*path)) return req.resolver.reject_text("invalid path: " + *path);
    PathScope scope(env.context->capability, "plugin:http|fetch_download", env.paths);
    if (!scope.allows(*path, &env.picked)) return req.resolver.reject_text("forbidden path: " + *path);
    if (auto made = make_download_folder(env, *path); !made.empty()) return req.resolver.reject_text(made);
    f->reading = true;
    f->pending = std::move(req.resolver);
    SoupMessageHeaders* h = soup_message_get_response_headers(f->msg);
    if (soup_message_headers_get_encoding(h) == SOUP_ENCODING_CONTENT_LENGTH) {
      auto declared = std::uint64_t(soup_message_headers_get_content_length(h));
      if (d->limit && declared > *d->limit) return fail(*f, download_too_large(*d->limit));
      if (!d->limit) d->limit = declared;
    }
    if (int err = open_parent(*path, scope, env.picked, d->parent)) {
      return fail(*f, err < 0 ? "forbidden path: " + *path
                              : "failed to write file at path: " + *path + " with error: " + os_error(err));
    }
    const std::string tmp = ".kestrine-download-" + random_suffix();
    d->fd = ::openat(d->parent.fd, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (d->fd < 0) return fail(*f, "failed to write file at path: " + *path + " with error: " + os_error(errno));
    d->tmp = tmp;
    if (!d->sha || EVP_DigestInit_ex(d->sha, EVP_sha256(), nullptr) != 1)
      return fail(*f, "failed to write file at path: " + *path + " with error: no SHA-256");
    f->download = std::move(d);
    read_next(f);
  }

  SoupSession* session_ = nullptr;
};

}  // namespace

std::optional<std::string> normalize_http_url(std::string_view url) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(std::string(url).c_str(), GUriFlags(SOUP_HTTP_URI_FLAGS), &error);
  if (!uri) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::string scheme = g_uri_get_scheme(uri) ? lower(g_uri_get_scheme(uri)) : "";
  const char* host = g_uri_get_host(uri);
  // A user part could make a text look like an allowed host ("https://host@other").
  bool ok = (scheme == "http" || scheme == "https") && host && *host && !g_uri_get_userinfo(uri);
  std::string out;
  if (ok) {
    std::string h = lower(host);
    if (h.find(':') != std::string::npos) h = "[" + h + "]";
    int port = g_uri_get_port(uri);
    if ((scheme == "https" && port == 443) || (scheme == "http" && port == 80)) port = -1;
    out = scheme + "://" + h + (port > 0 ? ":" + std::to_string(port) : "");
    const char* path = g_uri_get_path(uri);
    out += (path && *path) ? path : "/";
    if (const char* q = g_uri_get_query(uri)) out += std::string("?") + q;
  }
  g_uri_unref(uri);
  if (!ok) return std::nullopt;
  return out;
}

bool http_url_allowed(const Capability& cap, std::string_view key, std::string_view url) {
  auto normalized = normalize_http_url(url);
  return normalized && url_scope_allows(cap, key, *normalized);
}

std::unique_ptr<Plugin> make_http_plugin() { return std::make_unique<HttpPlugin>(); }

}  // namespace kestrine::shell
