#include "desktop/webkit_window.h"

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unordered_map>

#include "desktop/piece_stream.h"
#include "desktop/session_log.h"
#include "shell/assets.h"
#include "shell/ipc_request.h"
#include "shell/loopback.h"

namespace kestrine::desktop {

extern const unsigned char kWindowIcon48[], kWindowIcon128[], kWindowIcon256[];
extern const std::size_t kWindowIcon48_size, kWindowIcon128_size, kWindowIcon256_size;

namespace fs = std::filesystem;
using shell::Json;

std::string app_origin(const std::string& scheme) { return scheme + "://localhost"; }

std::string origin_of(const std::string& uri) {
  auto colon = uri.find("://");
  if (colon == std::string::npos || colon == 0) return {};
  auto end = uri.find_first_of("/?#", colon + 3);
  std::string origin = uri.substr(0, end == std::string::npos ? uri.size() : end);
  for (std::size_t i = 0; i < colon; ++i) origin[i] = char(g_ascii_tolower(origin[i]));
  return origin;
}

std::optional<WindowState> read_window_state(const std::string& file, const std::string& label) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  Json j = Json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.is_object() || !j.contains(label) || !j[label].is_object()) return std::nullopt;
  const Json& w = j[label];
  WindowState s;
  auto num = [&](const char* key, int& out) {
    if (w.contains(key) && w[key].is_number_integer()) out = w[key].get<int>();
  };
  auto flag = [&](const char* key, bool& out) {
    if (w.contains(key) && w[key].is_boolean()) out = w[key].get<bool>();
  };
  num("width", s.width);
  num("height", s.height);
  s.has_position = w.contains("x") && w.contains("y");
  num("x", s.x);
  num("y", s.y);
  flag("maximized", s.maximized);
  flag("fullscreen", s.fullscreen);
  flag("decorated", s.decorated);
  return s;
}

// Written through a temporary file and a rename so a crash never leaves half a file.
void write_window_state(const std::string& file, const std::string& label, const WindowState& s) {
  Json all = Json::object();
  {
    std::ifstream in(file);
    if (in) {
      Json old = Json::parse(in, nullptr, false);
      if (!old.is_discarded() && old.is_object()) all = std::move(old);
    }
  }
  all[label] = Json{{"width", s.width},         {"height", s.height},       {"x", s.x},
                    {"y", s.y},                 {"maximized", s.maximized}, {"fullscreen", s.fullscreen},
                    {"decorated", s.decorated}};
  std::error_code ec;
  fs::create_directories(fs::path(file).parent_path(), ec);
  std::string tmp = file + ".tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    if (!out) return;
    out << all.dump(2);
    if (!out) return;
  }
  fs::rename(tmp, file, ec);
}

bool MicrophoneAllowList::allows(const std::string& origin, bool audio, bool video) const {
  if (!audio || video) return false;
  return std::find(origins.begin(), origins.end(), origin) != origins.end();
}

namespace {

constexpr const char* kIpcScheme = "ipc";
// The window on its view, for answers that may come after it has gone.
constexpr const char* kImplKey = "kestrine-window";
// WebKit gives a custom-scheme request no Content-Length, so the page states a raw body's size
// in this header; it only sizes the buffer the body is read into (a wrong one costs a resize).
constexpr const char* kBodyLengthHeader = "kestrine-body-length";
// How long a close waits for the page (a hung or busy page is not waited for longer).
// Kept: the writes it waits for are the page's own queued work, which only the page can finish;
// no WebKit release can do them for it. The bound keeps a hung page from holding the close.
constexpr guint kCloseWaitMs = 2000;

SoupMessageHeaders* cors_headers(const std::string& origin) {
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(h, "Access-Control-Allow-Origin", origin.c_str());
  soup_message_headers_append(h, "Access-Control-Allow-Methods", "POST, OPTIONS");
  soup_message_headers_append(h, "Access-Control-Allow-Headers", "*");
  soup_message_headers_append(h, "Access-Control-Expose-Headers", "*");
  return h;
}

// WebKit hands each piece it reads from a reply to the web process as one message; a message
// over 4 KiB goes through a shared memory mapping made and unmapped for that piece, which costs
// several times more than the bytes (a TLB flush on every core the process ran on). Pieces that
// fit in a message move about four times faster: the page's scripts and large replies alike.
// Ends when WebKitGTK stops sending each read of a custom-scheme reply (8 KiB at most, through
// 2.50) as a message of its own, or its Unix IPC stops mapping shared memory per message over
// 4 KiB: then a piece the size of its reads is as fast, and this limit can go.
constexpr std::size_t kReplyPiece = 3840;

// Takes the stream.
void finish_stream(WebKitURISchemeRequest* request, int status, const char* content_type, GInputStream* stream,
                   gint64 length, SoupMessageHeaders* headers) {
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, guint(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type);
  // Headers of our own replace WebKit's, Content-Type included, and the page reads the
  // reply's kind (JSON or raw bytes) from it.
  if (!headers) headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", content_type);
  // Without it the page cannot size a buffer for a large reply and must read it whole.
  if (length >= 0) soup_message_headers_set_content_length(headers, goffset(length));
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void finish(WebKitURISchemeRequest* request, int status, const char* content_type, GBytes* bytes,
            SoupMessageHeaders* headers) {
  finish_stream(request, status, content_type, piece_stream_new(bytes, kReplyPiece), gint64(g_bytes_get_size(bytes)),
                headers);
}

// A file body is read by WebKit from a descriptor of its own, from the start; the
// reply's descriptor is only ever read at explicit offsets, so sharing its offset is safe.
void finish_file(WebKitURISchemeRequest* request, const shell::FileBody& file, SoupMessageHeaders* headers) {
  const int fd = ::dup(file.fd());
  if (fd < 0 || ::lseek(fd, 0, SEEK_SET) != 0) {
    if (fd >= 0) ::close(fd);
    GError* err = g_error_new_literal(G_IO_ERROR, g_io_error_from_errno(errno), g_strerror(errno));
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    if (headers) soup_message_headers_unref(headers);
    return;
  }
  finish_stream(request, 200, "application/octet-stream", piece_filter_new(g_unix_input_stream_new(fd, TRUE), kReplyPiece),
                gint64(file.size()), headers);
}

// A raw reply's own headers beside the CORS ones.
SoupMessageHeaders* raw_headers(const std::string& origin, const std::vector<std::pair<std::string, std::string>>& extra) {
  SoupMessageHeaders* headers = cors_headers(origin);
  for (const auto& [name, value] : extra) soup_message_headers_replace(headers, name.c_str(), value.c_str());
  return headers;
}

void finish_text(WebKitURISchemeRequest* request, int status, const std::string& json_text, const std::string& origin) {
  GBytes* bytes = g_bytes_new(json_text.data(), json_text.size());
  finish(request, status, "application/json", bytes, cors_headers(origin));
  g_bytes_unref(bytes);
}

std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && g_ascii_isxdigit(s[i + 1]) && g_ascii_isxdigit(s[i + 2])) {
      out += char(g_ascii_xdigit_value(s[i + 1]) * 16 + g_ascii_xdigit_value(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

}  // namespace

struct WebkitWindow::Impl {
  shell::Shell& shell;
  shell::WindowConfig config;
  std::string state_file;
  std::string scheme;
  std::string origin;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  MicrophoneAllowList mic;
  WindowState state;
  guint save_source = 0;
  // A close request waits for the page's queued store writes, at most kCloseWaitMs.
  enum class Closing { no, waiting, done } closing = Closing::no;
  guint close_timer = 0;
  std::uint64_t listener = 0;
  std::string web_data_dir;
  bool automation = false;
  // The page's files as served, each decompressed once: a reload takes them as they are.
  std::unordered_map<const shell::AssetEntry*, GBytes*> decoded;

  Impl(shell::Shell& s, shell::WindowConfig c, std::string f, std::string d, bool a)
      : shell(s), config(std::move(c)), state_file(std::move(f)), web_data_dir(std::move(d)), automation(a) {}
  ~Impl() {
    for (auto& kept : decoded) g_bytes_unref(kept.second);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  static WebKitWebContext* make_context(const std::string& dir) {
    if (dir.empty()) return WEBKIT_WEB_CONTEXT(g_object_ref(webkit_web_context_get_default()));
    std::string cache = dir + "/cache";
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", dir.c_str(),
                                                                     "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    return ctx;
  }

  // ---- IPC over the "ipc" scheme ----------------------------------------------------

  // Room for a body that declares no length (it doubles as it fills), and the spare piece.
  static constexpr std::size_t kFirstRoom = 16 * 1024;

  struct BodyRead {
    Impl* impl;
    WebKitURISchemeRequest* request;
    GInputStream* stream;
    shell::Bytes bytes;
    std::string command;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t filled = 0;  // bytes read into `bytes`, whose size is the room so far
    shell::Bytes spare;      // a read past the room lands here first
  };

  void on_ipc(WebKitURISchemeRequest* request) {
    if (webkit_uri_scheme_request_get_web_view(request) != view) {
      finish_text(request, 403, Json("forbidden").dump(), origin);
      return;
    }
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method && g_strcmp0(method, "OPTIONS") == 0) {
      GBytes* empty = g_bytes_new(nullptr, 0);
      finish(request, 204, "text/plain", empty, cors_headers(origin));
      g_bytes_unref(empty);
      return;
    }
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request);
    const char* key = h ? soup_message_headers_get_one(h, std::string(shell::kInvokeKeyHeader).c_str()) : nullptr;
    if (!key || !shell.invoke_key().matches(key)) {
      finish_text(request, 401, Json("missing or wrong invoke key").dump(), origin);
      return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    std::string_view p = path ? path : "";
    while (!p.empty() && p.front() == '/') p.remove_prefix(1);
    auto* read = new BodyRead{this, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), nullptr, {}, percent_decode(p), {}, {}, 0, {}};
    if (h) {
      const char* ctype = soup_message_headers_get_content_type(h, nullptr);
      if (ctype) read->content_type = ctype;
      SoupMessageHeadersIter it;
      soup_message_headers_iter_init(&it, h);
      const char *name, *value;
      while (soup_message_headers_iter_next(&it, &name, &value)) {
        std::string lower(name);
        for (auto& c : lower) c = char(g_ascii_tolower(c));
        if (lower == "kestrine-invoke-key" || lower == kBodyLengthHeader) continue;
        read->headers.emplace_back(std::move(lower), value);
      }
    }
    GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
    if (!body) {
      dispatch(read);
      return;
    }
    read->stream = body;  // owned: the getter returns a new reference
    // The body is read straight into one buffer of its declared size: growing it chunk by
    // chunk copied and faulted it in several times over.
    std::uint64_t declared = h ? std::uint64_t(std::max<goffset>(0, soup_message_headers_get_content_length(h))) : 0;
    const char* stated = h ? soup_message_headers_get_one(h, kBodyLengthHeader) : nullptr;
    guint64 stated_size = 0;
    // A stated size past the cap is no guide: the body itself is refused once it passes it.
    if (!declared && stated && g_ascii_string_to_unsigned(stated, 10, 0, shell::kMaxBodyBytes, &stated_size, nullptr))
      declared = stated_size;
    if (declared > shell::kMaxBodyBytes) {
      finish_text(request, 413, Json("request body too large").dump(), origin);
      cleanup(read);
      return;
    }
    read->bytes = shell::zeroed_body(std::size_t(declared ? declared : kFirstRoom));
    read_more(read);
  }

  // Reads into the room left; when there is none, into a small spare piece, so a body of
  // exactly its declared size ends without the buffer growing.
  static void read_more(BodyRead* read) {
    const bool full = read->filled == read->bytes.size();
    if (full) read->spare.resize(kFirstRoom);
    g_input_stream_read_async(
        read->stream, full ? read->spare.data() : read->bytes.data() + read->filled,
        full ? read->spare.size() : read->bytes.size() - read->filled, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer data) {
          auto* r = static_cast<BodyRead*>(data);
          gssize n = g_input_stream_read_finish(G_INPUT_STREAM(src), res, nullptr);
          if (n < 0) {
            // A body cut off by a read error must not run as if it were whole.
            finish_text(r->request, 400, Json("request body could not be read").dump(), r->impl->origin);
            cleanup(r);
            return;
          }
          if (n == 0) {
            r->bytes.resize(r->filled);
            r->impl->dispatch(r);
            return;
          }
          if (r->filled < r->bytes.size()) {
            r->filled += std::size_t(n);
          } else if (!take_spare(r, std::size_t(n))) {
            return;
          }
          read_more(r);
        },
        read);
  }

  // Grows the buffer for what the spare piece holds; false (answered 413) past the cap.
  static bool take_spare(BodyRead* r, std::size_t n) {
    if (r->filled + n > shell::kMaxBodyBytes) {
      finish_text(r->request, 413, Json("request body too large").dump(), r->impl->origin);
      cleanup(r);
      return false;
    }
    const std::uint64_t room = std::min<std::uint64_t>(std::max(r->bytes.size() * 2, r->filled + n), shell::kMaxBodyBytes);
    shell::Bytes more = shell::zeroed_body(std::size_t(room));
    std::memcpy(more.data(), r->bytes.data(), r->filled);
    std::memcpy(more.data() + r->filled, r->spare.data(), n);
    r->filled += n;
    r->bytes.swap(more);
    return true;
  }

  static void cleanup(BodyRead* r) {
    if (r->stream) g_object_unref(r->stream);
    g_object_unref(r->request);
    delete r;
  }

  void dispatch(BodyRead* r) {
    auto built = shell::make_ipc_request(std::move(r->command), r->content_type, std::move(r->bytes),
                                         std::move(r->headers));
    if (!built.request) {
      finish_text(r->request, 400, built.error_json, origin);
      cleanup(r);
      return;
    }
    shell::Request req = std::move(*built.request);
    req.caller = shell::Caller{config.label, true};
    WebKitURISchemeRequest* request = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(r->request));
    cleanup(r);
    std::string allowed_origin = origin;
    shell::Runtime* runtime = &shell.runtime();
    req.resolver = shell::Resolver([request, runtime, allowed_origin](shell::Reply reply) {
      runtime->run_on_main([request, allowed_origin, reply = std::move(reply)]() mutable {
        if (reply.kind == shell::Reply::Kind::raw && reply.file) {
          finish_file(request, *reply.file, raw_headers(allowed_origin, reply.headers));
        } else if (reply.kind == shell::Reply::Kind::raw) {
          GBytes* bytes = shell::body_as_gbytes(std::move(reply.bytes));
          finish(request, 200, "application/octet-stream", bytes, raw_headers(allowed_origin, reply.headers));
          g_bytes_unref(bytes);
        } else {
          finish_text(request, reply.kind == shell::Reply::Kind::json ? 200 : 400, reply.json_text, allowed_origin);
        }
        g_object_unref(request);
      });
    });
    shell.dispatch(std::move(req));
  }

  // ---- the page's own scheme --------------------------------------------------------

  void on_app(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    const shell::AssetTable* table = shell.context().assets;
    const shell::AssetEntry* entry = table ? shell::resolve_asset(*table, path ? path : "/") : nullptr;
    auto it = entry ? decoded.find(entry) : decoded.end();
    if (entry && it == decoded.end()) {
      if (auto raw = shell::decompress_asset(*entry)) {
        auto* holder = new std::vector<std::uint8_t>(std::move(*raw));
        GBytes* bytes = g_bytes_new_with_free_func(
            holder->data(), holder->size(), [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); }, holder);
        it = decoded.emplace(entry, bytes).first;
      }
    }
    if (it == decoded.end()) {
      GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
      webkit_uri_scheme_request_finish_error(request, err);
      g_error_free(err);
      return;
    }
    std::string_view key(entry->key);
    const bool html = key.size() >= 5 && key.compare(key.size() - 5, 5, ".html") == 0;
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (html) soup_message_headers_append(headers, "Content-Security-Policy", shell.context().csp.c_str());
    finish(request, 200, std::string(shell::content_type_for(key)).c_str(), it->second, headers);
  }

  // ---- window --------------------------------------------------------------------------

  // The program's icon at the sizes window managers and task bars pick from; compiled in,
  // so a window run from the build folder has it too.
  static void set_icon(GtkWindow* w) {
    struct Icon {
      const unsigned char* data;
      std::size_t size;
    };
    GList* list = nullptr;
    for (Icon icon : {Icon{kWindowIcon48, kWindowIcon48_size}, Icon{kWindowIcon128, kWindowIcon128_size},
                      Icon{kWindowIcon256, kWindowIcon256_size}}) {
      GInputStream* in = g_memory_input_stream_new_from_data(icon.data, gssize(icon.size), nullptr);
      if (GdkPixbuf* pixbuf = gdk_pixbuf_new_from_stream(in, nullptr, nullptr)) list = g_list_append(list, pixbuf);
      g_object_unref(in);
    }
    gtk_window_set_icon_list(w, list);
    g_list_free_full(list, g_object_unref);
  }

  void remember_geometry() {
    if (!window) return;
    GdkWindow* gdk = gtk_widget_get_window(window);
    GdkWindowState ws = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
    state.maximized = (ws & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    state.fullscreen = (ws & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    state.decorated = gtk_window_get_decorated(GTK_WINDOW(window));
    // Size and position are kept from the last normal geometry.
    if (!state.maximized && !state.fullscreen && gtk_widget_get_visible(window)) {
      gtk_window_get_size(GTK_WINDOW(window), &state.width, &state.height);
      gtk_window_get_position(GTK_WINDOW(window), &state.x, &state.y);
      state.has_position = true;
    }
  }

  void schedule_save() {
    remember_geometry();
    if (save_source) return;
    save_source = g_timeout_add(
        400,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Impl*>(data);
          self->save_source = 0;
          write_window_state(self->state_file, self->config.label, self->state);
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void create() {
    scheme = shell.context().app_scheme.empty() ? std::string("kestrine-app") : shell.context().app_scheme;
    origin = app_origin(scheme);

    // Lives as long as the program: the view and the scheme handlers hold it.
    WebKitWebContext* ctx = make_context(web_data_dir);
    WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_secure(sec, kIpcScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kIpcScheme);
    webkit_web_context_register_uri_scheme(
        ctx, scheme.c_str(), [](WebKitURISchemeRequest* r, gpointer d) { static_cast<Impl*>(d)->on_app(r); }, this,
        nullptr);
    webkit_web_context_register_uri_scheme(
        ctx, kIpcScheme, [](WebKitURISchemeRequest* r, gpointer d) { static_cast<Impl*>(d)->on_ipc(r); }, this,
        nullptr);

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    std::string allow_pattern = origin + "/*";
    const gchar* allow[] = {allow_pattern.c_str(), nullptr};
    Json boot{{"transport", "webkit"},
              {"invokeKey", shell.invoke_key().text()},
              {"ipcBase", std::string(kIpcScheme) + "://localhost/"},
              {"platform", "linux"}};
    if (!shell.context().page_origins.empty()) boot["origins"] = shell.context().page_origins;
    std::string bootstrap = "window.__KESTRINE__ = Object.assign(window.__KESTRINE__ || {}, " + boot.dump() + ");";
    WebKitUserScript* script = webkit_user_script_new(bootstrap.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(ucm, script);
    webkit_user_script_unref(script);

    if (automation) allow_automation(ctx);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, "web-context", ctx,
                                        "is-controlled-by-automation", gboolean(automation), nullptr));
    g_object_set_data(G_OBJECT(view), kImplKey, this);
    g_object_unref(ucm);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    webkit_settings_set_enable_webaudio(settings, TRUE);
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);

    g_signal_connect(view, "decide-policy", G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision,
                                                           WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                       return static_cast<Impl*>(data)->decide(decision, type);
                     }),
                     this);
    g_signal_connect(view, "permission-request", G_CALLBACK(+[](WebKitWebView* v, WebKitPermissionRequest* request,
                                                                gpointer data) -> gboolean {
                       return static_cast<Impl*>(data)->on_permission(v, request);
                     }),
                     this);

    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), config.title.c_str());
    set_icon(GTK_WINDOW(window));
    // Linux windows keep the system's own frame.
    gtk_window_set_decorated(GTK_WINDOW(window), TRUE);
    GdkGeometry hints{};
    hints.min_width = int(config.min_width);
    hints.min_height = int(config.min_height);
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);

    int width = int(std::max(config.width, config.min_width));
    int height = int(std::max(config.height, config.min_height));
    if (auto saved = read_window_state(state_file, config.label)) {
      state = *saved;
      if (saved->width > 0 && saved->height > 0) {
        width = std::max(saved->width, int(config.min_width));
        height = std::max(saved->height, int(config.min_height));
      }
      if (saved->has_position) gtk_window_move(GTK_WINDOW(window), saved->x, saved->y);
      if (saved->maximized) gtk_window_maximize(GTK_WINDOW(window));
      if (saved->fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
    }
    gtk_window_set_default_size(GTK_WINDOW(window), width, height);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       static_cast<Impl*>(data)->schedule_save();
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window, "window-state-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       static_cast<Impl*>(data)->schedule_save();
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                       return static_cast<Impl*>(data)->on_delete();
                     }),
                     this);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* self = static_cast<Impl*>(data);
                       // An answer arriving after this finds no window to close.
                       if (self->view) g_object_set_data(G_OBJECT(self->view), kImplKey, nullptr);
                       self->window = nullptr;
                       self->view = nullptr;
                       gtk_main_quit();
                     }),
                     this);

    listener = shell.events().listen([this](const std::string& name, const std::string& payload_json) {
      if (!view) return;
      std::string js = "window.__KESTRINE__ && window.__KESTRINE__.dispatch && window.__KESTRINE__.dispatch(" +
                       Json(name).dump() + ", " + payload_json + ");";
      webkit_web_view_evaluate_javascript(view, js.c_str(), gssize(js.size()), nullptr, nullptr, nullptr, nullptr,
                                          nullptr);
    });
  }

  // The title bar's close and the window plugin's both come here. The program ends with the
  // window, so the page first finishes its queued store writes (a setting changed just before
  // would be lost otherwise: WebKit does not flush web storage either when the process ends
  // that fast); a page that does not answer in time is not waited for.
  gboolean on_delete() {
    if (closing != Closing::no) return TRUE;  // one wait, however often the close is asked for
    remember_geometry();
    write_window_state(state_file, config.label, state);
    closing = Closing::waiting;
    close_timer = g_timeout_add(
        kCloseWaitMs,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<Impl*>(data);
          self->close_timer = 0;
          self->finish_close();
          return G_SOURCE_REMOVE;
        },
        this);
    static constexpr char kAsk[] = "return window.__KESTRINE__?.beforeClose?.()";
    webkit_web_view_call_async_javascript_function(
        view, kAsk, gssize(sizeof kAsk - 1), nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer) {
          if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr))
            g_object_unref(value);
          // Rejected or answered, the page is done with its part.
          if (auto* self = static_cast<Impl*>(g_object_get_data(source, kImplKey))) self->finish_close();
        },
        nullptr);
    return TRUE;
  }

  void finish_close() {
    if (closing != Closing::waiting) return;
    closing = Closing::done;
    if (close_timer) g_source_remove(close_timer);
    close_timer = 0;
    if (window) gtk_widget_destroy(window);
  }

  // WebKitWebDriver matches the session's browser name and version against what it was
  // asked for, then drives the one window the app has, on its own origin and transport.
  void allow_automation(WebKitWebContext* ctx) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session,
                                                               gpointer data) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, "kestrine");
                       webkit_application_info_set_version(info, 1, 4, 2);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer d) -> WebKitWebView* {
                                          return static_cast<Impl*>(d)->view;
                                        }),
                                        data);
                     }),
                     this);
  }

  gboolean decide(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    std::string uri = webkit_uri_request_get_uri(req);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && origin_of(uri) == origin) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    // Other origins never load in the window; web links go to the system browser.
    if ((g_str_has_prefix(uri.c_str(), "https://") || g_str_has_prefix(uri.c_str(), "http://") ||
         g_str_has_prefix(uri.c_str(), "mailto:")) &&
        webkit_navigation_action_is_user_gesture(action)) {
      g_app_info_launch_default_for_uri(uri.c_str(), nullptr, nullptr);
    }
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  gboolean on_permission(WebKitWebView* v, WebKitPermissionRequest* request) {
    if (!WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) return FALSE;
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    bool audio = webkit_user_media_permission_is_for_audio_device(media);
    bool video = webkit_user_media_permission_is_for_video_device(media);
    const char* uri = webkit_web_view_get_uri(v);
    if (mic.allows(origin_of(uri ? uri : ""), audio, video)) {
      webkit_permission_request_allow(request);
    } else {
      webkit_permission_request_deny(request);
    }
    return TRUE;
  }
};

WebkitWindow::WebkitWindow(shell::Shell& shell, const shell::WindowConfig& config, std::string state_file,
                           std::string web_data_dir, bool automation)
    : impl_(std::make_unique<Impl>(shell, config, std::move(state_file), std::move(web_data_dir), automation)) {
  impl_->create();
}

WebkitWindow::~WebkitWindow() {
  if (impl_->listener) impl_->shell.events().unlisten(impl_->listener);
  if (impl_->save_source) g_source_remove(impl_->save_source);
  if (impl_->close_timer) g_source_remove(impl_->close_timer);
  if (impl_->view) g_object_set_data(G_OBJECT(impl_->view), kImplKey, nullptr);
}

bool WebkitWindow::exists() { return impl_->window != nullptr; }
bool WebkitWindow::is_visible() { return impl_->window && gtk_widget_get_visible(impl_->window); }
void WebkitWindow::show() {
  if (impl_->window) gtk_widget_show(impl_->window);
}
void WebkitWindow::hide() {
  if (impl_->window) gtk_widget_hide(impl_->window);
}
void WebkitWindow::focus() {
  if (impl_->window) gtk_window_present(GTK_WINDOW(impl_->window));
}

void WebkitWindow::grant_microphone(const std::vector<std::string>& origins) {
  for (const auto& o : origins) {
    impl_->mic.origins.push_back(o);
    logger("app_lib")->info("WebView2 microphone permission granted for {}", o);
  }
}

namespace {

class GtkWindowOps final : public shell::WindowOps {
 public:
  explicit GtkWindowOps(WebkitWindow::Impl* impl) : impl_(impl) {}
  shell::WindowStatus status() override;
  void show() override { with([](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); }); }
  void hide() override { with([](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); }); }
  void set_focus() override { with([](GtkWindow* w) { gtk_window_present(w); }); }
  void minimize() override { with([](GtkWindow* w) { gtk_window_iconify(w); }); }
  void unminimize() override { with([](GtkWindow* w) { gtk_window_deiconify(w); }); }
  void maximize() override { with([](GtkWindow* w) { gtk_window_maximize(w); }); }
  void unmaximize() override { with([](GtkWindow* w) { gtk_window_unmaximize(w); }); }
  void close() override { with([](GtkWindow* w) { gtk_window_close(w); }); }
  // Linux windows keep the system's frame; the page's request is remembered only.
  void set_decorations(bool) override {}
  void set_fullscreen(bool on) override {
    with([on](GtkWindow* w) { on ? gtk_window_fullscreen(w) : gtk_window_unfullscreen(w); });
  }
  void set_size(shell::Size logical) override {
    with([logical](GtkWindow* w) { gtk_window_resize(w, int(logical.width), int(logical.height)); });
  }
  void start_dragging() override {}
  void* native_window() override { return impl_->window; }

 private:
  template <class F>
  void with(F f);
  WebkitWindow::Impl* impl_;
};

}  // namespace

void WebkitWindow::load() {
  if (!impl_->view) return;
  std::string url = impl_->origin + "/" + (impl_->config.url.empty() ? std::string("index.html") : impl_->config.url);
  webkit_web_view_load_uri(impl_->view, url.c_str());
}

}  // namespace kestrine::desktop

namespace kestrine::desktop {

template <class F>
void GtkWindowOps::with(F f) {
  if (impl_->window) f(GTK_WINDOW(impl_->window));
}

shell::WindowStatus GtkWindowOps::status() {
  shell::WindowStatus st;
  GtkWidget* w = impl_->window;
  if (!w) {
    st.visible = false;
    return st;
  }
  GtkWindow* win = GTK_WINDOW(w);
  GdkWindow* gdk = gtk_widget_get_window(w);
  GdkWindowState ws = gdk ? gdk_window_get_state(gdk) : GdkWindowState(0);
  double scale = gtk_widget_get_scale_factor(w);
  st.visible = gtk_widget_get_visible(w);
  st.focused = gtk_window_is_active(win);
  st.minimized = (ws & GDK_WINDOW_STATE_ICONIFIED) != 0;
  st.maximized = (ws & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  st.fullscreen = (ws & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  st.decorated = gtk_window_get_decorated(win);
  st.resizable = gtk_window_get_resizable(win);
  st.scale_factor = scale;
  st.title = gtk_window_get_title(win) ? gtk_window_get_title(win) : "";
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(win, &width, &height);
  gtk_window_get_position(win, &x, &y);
  st.inner_size = {width * scale, height * scale};
  st.outer_size = st.inner_size;
  if (gdk) {
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    st.outer_size = {frame.width * scale, frame.height * scale};
    st.outer_position = {frame.x * scale, frame.y * scale};
  }
  st.inner_position = {x * scale, y * scale};
  return st;
}

std::shared_ptr<shell::WindowOps> WebkitWindow::ops() { return std::make_shared<GtkWindowOps>(impl_.get()); }

}  // namespace kestrine::desktop
