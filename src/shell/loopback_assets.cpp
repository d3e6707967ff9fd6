// The page, its scripts and files: the launch link and its session cookie, the bootstrap
// script with the invoke key, and compressed copies of the stored assets.
#include <gio/gio.h>

#include <cstring>

#include "shell/loopback_impl.h"

namespace kestrine::shell {

using namespace loopback;
using Impl = LoopbackServer::Impl;

namespace {

constexpr std::string_view kBootstrapTag = "<script src=\"/__kestrine/bootstrap.js\"></script>";
// Every page and asset answer: no other site may show them in a frame.
constexpr std::string_view kNoFraming = "frame-ancestors 'none'";

bool ieq_prefix(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// Whether an Accept-Encoding header takes `coding` (a listed token without q=0).
bool accepts_coding(std::string_view header, std::string_view coding) {
  std::string_view rest = header;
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

// No other site may show a page or asset in a frame: the page's own policy gains
// frame-ancestors, other answers get that directive alone, and older browsers read
// X-Frame-Options.
void forbid_framing(MHD_Response* r, const std::string& page_policy = {}) {
  std::string policy = page_policy.empty() ? std::string(kNoFraming) : page_policy + "; " + std::string(kNoFraming);
  MHD_add_response_header(r, "Content-Security-Policy", policy.c_str());
  MHD_add_response_header(r, "X-Frame-Options", "DENY");
}

// Files under /assets/ carry their content's hash in their names, so a browser may keep
// them: a reload then reuses them (and the code it compiled from them) without asking.
void mark_cacheable(MHD_Response* r, std::string_view key) {
  if (key.rfind("/assets/", 0) == 0) {
    MHD_add_response_header(r, "Cache-Control", "private, max-age=31536000, immutable");
  }
}

}  // namespace

namespace loopback {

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

}  // namespace loopback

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

MHD_Result Impl::handle_bootstrap(MHD_Connection* c) {
  if (!session_ok(c)) return send_text(c, MHD_HTTP_UNAUTHORIZED, "no session");
  // Only the page itself may load the key: a page of another local port is same-site,
  // so the cookie alone would not keep it out.
  std::string_view site = header(c, "Sec-Fetch-Site");
  if (!site.empty() && site != "same-origin") return send_text(c, MHD_HTTP_FORBIDDEN, "cross-origin load refused");
  Json boot = {{"transport", "loopback"}, {"invokeKey", shell.invoke_key().text()}, {"ipcBase", "/ipc/"},
               {"eventsUrl", std::string(kEventsPath)}, {"platform", "linux"}};
  if (!shell.context().page_origins.empty()) boot["origins"] = shell.context().page_origins;
  MHD_Response* r = copied("window.__KESTRINE__ = " + boot.dump() + ";\n");
  MHD_add_response_header(r, "Cache-Control", "no-store");
  MHD_add_response_header(r, "Cross-Origin-Resource-Policy", "same-origin");
  forbid_framing(r);
  return send(c, MHD_HTTP_OK, r, "text/javascript");
}

// Scripts, styles and other files go out compressed when the request takes it: the stored
// Brotli block as it is, else gzip made once. The page itself is always decompressed (it
// gets its bootstrap). Null when the file goes out plain.
MHD_Response* Impl::compressed(MHD_Connection* c, const AssetEntry& entry) {
  std::string_view key(entry.key);
  if (key.size() >= 5 && key.compare(key.size() - 5, 5, ".html") == 0) return nullptr;
  std::string_view accept = header(c, "Accept-Encoding");
  const void* body = nullptr;
  std::size_t size = 0;
  const char* coding = nullptr;
  if (accepts_coding(accept, "br")) {
    body = entry.data;
    size = entry.size;
    coding = "br";
  } else if (accepts_coding(accept, "gzip")) {
    auto it = gzipped.find(&entry);
    if (it == gzipped.end()) {
      auto raw = decompress_asset(entry);
      GBytes* made = raw ? gzip_bytes(*raw) : nullptr;
      if (!made) return nullptr;
      it = gzipped.emplace(&entry, made).first;
    }
    gsize n = 0;
    body = g_bytes_get_data(it->second, &n);
    size = n;
    coding = "gzip";
  } else {
    return nullptr;
  }
  // Both stay for the server's life: the table is constant and the gzip copies are kept.
  MHD_Response* r = MHD_create_response_from_buffer(size, const_cast<void*>(body), MHD_RESPMEM_PERSISTENT);
  if (!r) return nullptr;
  MHD_add_response_header(r, "Content-Encoding", coding);
  MHD_add_response_header(r, "Vary", "Accept-Encoding");
  mark_cacheable(r, key);
  forbid_framing(r);
  return r;
}

MHD_Result Impl::handle_asset(MHD_Connection* c, std::string_view path) {
  bool has_session = session_ok(c);
  const char* token = MHD_lookup_connection_value(c, MHD_GET_ARGUMENT_KIND, "launch");
  bool launching = !has_session && token && !launch_token.empty() && constant_time_equal(token, launch_token);
  const auto text = [c](unsigned status, std::string_view message) {
    MHD_Response* r = copied(message);
    forbid_framing(r);
    return send(c, status, r, kText);
  };
  if (!has_session && !launching) {
    return text(MHD_HTTP_UNAUTHORIZED,
                "This page needs the launch link that kestrine printed when it started. Each start prints "
                "a new link, and a link opens the page only once: another browser, or this one after a "
                "restart, can't use it again. Start kestrine again and open the new link it prints.");
  }
  const AssetTable* table = shell.context().assets;
  char* decoded = g_uri_unescape_string(std::string(path).c_str(), nullptr);
  std::string p = decoded ? decoded : "";
  g_free(decoded);
  const AssetEntry* entry = table ? resolve_asset(*table, p) : nullptr;
  if (entry && has_session && !launching) {
    if (MHD_Response* r = compressed(c, *entry)) {
      return send(c, MHD_HTTP_OK, r, std::string(content_type_for(entry->key)).c_str());
    }
  }
  auto asset = table ? serve_asset(*table, p) : std::nullopt;
  if (!asset) return text(MHD_HTTP_NOT_FOUND, "not found");
  // The launch link opens the page, nothing else; it works once.
  if (launching && !asset->html) return text(MHD_HTTP_UNAUTHORIZED, "the launch link opens the page only");
  bool launched = false;
  if (launching) {
    launch_token.clear();
    session = random_hex(32);
    launched = true;
  }
  if (asset->html) {
    std::string_view html(reinterpret_cast<const char*>(asset->bytes.data()), asset->bytes.size());
    std::size_t at = bootstrap_insert_offset(html);
    asset->bytes.insert(asset->bytes.begin() + std::ptrdiff_t(at), kBootstrapTag.begin(), kBootstrapTag.end());
  }
  MHD_Response* r = owned(std::move(asset->bytes));
  if (launched) {
    std::string cookie = cookie_name + "=" + session + "; Path=/; HttpOnly; SameSite=Strict";
    MHD_add_response_header(r, "Set-Cookie", cookie.c_str());
  }
  mark_cacheable(r, asset->key);
  forbid_framing(r, asset->html ? shell.context().csp : std::string());
  return send(c, MHD_HTTP_OK, r, std::string(asset->content_type).c_str());
}

}  // namespace kestrine::shell
