// Refusals decided once the daemon has parsed a request's head, before any of its body is
// read. A connection's first head was screened whole before the daemon saw it
// (loopback_screen_head.cpp); later heads on a kept-alive connection are checked here.
#include <charconv>
#include <cstring>

#include "shell/loopback_impl.h"

namespace kestrine::shell {

using namespace loopback;
using Impl = LoopbackServer::Impl;

namespace {

bool has_control_or_space(std::string_view v) {
  for (char ch : v) {
    if (std::uint8_t(ch) <= 0x20 || ch == 0x7f) return true;
  }
  return false;
}

// kept: libmicrohttpd 0.9.75 hands a header's value cut at its first NUL byte (values are C
// strings) and says nothing of the rest, so `Host: 127.0.0.1:PORT<NUL>evil` would read as a
// good Host; and it joins a value continued on the next line (obs-fold) without a space, in
// memory of its own. Its values otherwise point into the request's head as received, header
// after header, so either shows: a value outside the head, or a gap between the value's end
// and the next field's name (or the head's end) longer than the line break. Goes when the
// library refuses a NUL and a folded line in a field itself.
bool value_altered(MHD_Connection* c, const char* method, const char* value, std::size_t size) {
  const MHD_ConnectionInfo* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
  if (!info || !method) return false;
  const char* end = value + size;
  const char* head_end = method + info->header_size;
  if (value < method || end > head_end) return true;
  struct Next {
    const char* after;
    const char* nearest;
  } next{end, head_end};
  MHD_get_connection_values_n(
      c, MHD_HEADER_KIND,
      [](void* n, MHD_ValueKind, const char* key, std::size_t, const char*, std::size_t) {
        auto* x = static_cast<Next*>(n);
        if (key > x->after && key < x->nearest) x->nearest = key;
        return MHD_YES;
      },
      &next);
  // CRLF (or a bare LF) ends the line; the last field is followed by the blank line too.
  const std::size_t room = next.nearest == head_end ? 4 : 2;
  return std::size_t(next.nearest - end) > room;
}

bool all_digits(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (v.empty()) return false;
  for (char c : v) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

namespace loopback {

std::string_view header(MHD_Connection* c, const char* name) {
  const char* v = MHD_lookup_connection_value(c, MHD_HEADER_KIND, name);
  return v ? std::string_view(v) : std::string_view();
}

MHD_Response* copied(std::string_view text) {
  return MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()), MHD_RESPMEM_MUST_COPY);
}

MHD_Result send(MHD_Connection* c, unsigned status, MHD_Response* r, const char* type) {
  if (!r) return MHD_NO;
  if (type) MHD_add_response_header(r, "Content-Type", type);
  MHD_Result ok = MHD_queue_response(c, status, r);
  MHD_destroy_response(r);
  return ok;
}

MHD_Result send_text(MHD_Connection* c, unsigned status, std::string_view text) {
  return send(c, status, copied(text), kText);
}

MHD_Result refuse(MHD_Connection* c, unsigned status, std::string_view text) {
  MHD_Response* r = copied(text);
  MHD_add_response_header(r, "Connection", "close");
  return send(c, status, r, kText);
}

}  // namespace loopback

bool Impl::host_ok(MHD_Connection* c) const {
  std::string_view host = header(c, "Host");
  const std::string p = ":" + std::to_string(port);
  return host == "127.0.0.1" + p || host == "localhost" + p;
}

bool Impl::key_ok(MHD_Connection* c) const {
  const char* k = MHD_lookup_connection_value(c, MHD_HEADER_KIND, kInvokeKeyHeader.data());
  return k && shell.invoke_key().matches(k);
}

bool Impl::session_ok(MHD_Connection* c) const {
  if (session.empty()) return false;
  std::string_view all = header(c, "Cookie");
  while (!all.empty()) {
    auto semi = all.find(';');
    std::string_view part = all.substr(0, semi);
    all = semi == std::string_view::npos ? std::string_view() : all.substr(semi + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > cookie_name.size() && part.substr(0, cookie_name.size()) == cookie_name &&
        part[cookie_name.size()] == '=') {
      return constant_time_equal(std::string(part.substr(cookie_name.size() + 1)), session);
    }
  }
  return false;
}

// Runs once the request line and headers are in, before any of a body is read: a refused
// request is answered here and its body never buffered.
MHD_Result Impl::begin(MHD_Connection* c, std::string_view path, std::string_view method, std::string_view version,
                       Exchange& ex) {
  ex.started = true;
  ex.began = g_get_monotonic_time();
  ex.paced.emplace_back(ex.began / G_USEC_PER_SEC, 0);
  if (Conn* conn = conn_of(c)) conn->in_head = false;
  if (method.size() + 1 + ex.target_length + 1 + version.size() > kMaxRequestLine) {
    return refuse(c, MHD_HTTP_URI_TOO_LONG, "request line too long");
  }
  struct Fields {
    std::size_t bytes = 0;
    int hosts = 0, lengths = 0, encodings = 0;
    bool bad_name = false, bad_length = false;
  } f;
  MHD_get_connection_values_n(
      c, MHD_HEADER_KIND,
      [](void* out, MHD_ValueKind, const char* key, std::size_t key_size, const char* value, std::size_t value_size) {
        auto& f = *static_cast<Fields*>(out);
        f.bytes += key_size + value_size + 4;
        std::string_view name(key, key_size);
        // A name with whitespace in it (before its colon) reads two ways.
        if (name.empty() || has_control_or_space(name)) f.bad_name = true;
        if (g_ascii_strcasecmp(key, "Host") == 0) ++f.hosts;
        if (g_ascii_strcasecmp(key, "Transfer-Encoding") == 0) ++f.encodings;
        if (g_ascii_strcasecmp(key, "Content-Length") == 0) {
          ++f.lengths;
          if (!value || !all_digits(std::string_view(value, value_size))) f.bad_length = true;
        }
        return MHD_YES;
      },
      &f);
  if (f.bytes > kMaxHeaderBytes) {
    return refuse(c, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, "request header fields too large");
  }
  // Framing that two readers could take two ways is refused, and the connection closed.
  if (f.bad_name) return refuse(c, MHD_HTTP_BAD_REQUEST, "malformed header field");
  // A connection's first head was screened whole before the daemon read it; a later one is
  // looked at here for lines the daemon joined (obs-fold) or values it cut at a NUL.
  Conn* conn = conn_of(c);
  if (conn && conn->requests++ > 0) {
    struct Altered {
      MHD_Connection* c;
      const char* method;
      bool any = false;
    } a{c, method.data()};
    MHD_get_connection_values_n(
        c, MHD_HEADER_KIND,
        [](void* out, MHD_ValueKind, const char*, std::size_t, const char* value, std::size_t value_size) {
          auto& a = *static_cast<Altered*>(out);
          if (value && value_altered(a.c, a.method, value, value_size)) a.any = true;
          return a.any ? MHD_NO : MHD_YES;
        },
        &a);
    if (a.any) return refuse(c, MHD_HTTP_BAD_REQUEST, "malformed header field");
  }
  if (f.hosts > 1) return refuse(c, MHD_HTTP_BAD_REQUEST, "more than one Host");
  const char* host = nullptr;
  std::size_t host_size = 0;
  if (MHD_lookup_connection_value_n(c, MHD_HEADER_KIND, "Host", 4, &host, &host_size) == MHD_YES &&
      (has_control_or_space(std::string_view(host, host_size)) || value_altered(c, method.data(), host, host_size))) {
    return refuse(c, MHD_HTTP_BAD_REQUEST, "malformed Host");
  }
  if (f.lengths > 1) return refuse(c, MHD_HTTP_BAD_REQUEST, "more than one Content-Length");
  if (f.bad_length) return refuse(c, MHD_HTTP_BAD_REQUEST, "malformed Content-Length");
  const bool encoded = f.encodings > 0;
  if (f.lengths && encoded) return refuse(c, MHD_HTTP_BAD_REQUEST, "Content-Length with Transfer-Encoding");
  if (!host_ok(c)) return refuse(c, MHD_HTTP_FORBIDDEN, "wrong Host");
  std::string_view declared = header(c, "Content-Length");
  std::uint64_t length = 0;
  if (!declared.empty()) {
    while (declared.front() == ' ' || declared.front() == '\t') declared.remove_prefix(1);
    std::from_chars(declared.data(), declared.data() + declared.size(), length);
  }
  if (path.substr(0, kIpcPrefix.size()) != kIpcPrefix) {
    // Pages, assets and events are only read.
    if (method != "GET" && method != "HEAD") return refuse(c, MHD_HTTP_METHOD_NOT_ALLOWED, "method not allowed");
    // ... and take no body: one is refused before any of it is read.
    if (encoded || length != 0) return refuse(c, MHD_HTTP_CONTENT_TOO_LARGE, "no request body is taken here");
    return MHD_YES;
  }
  if (method != "POST") return refuse(c, MHD_HTTP_METHOD_NOT_ALLOWED, "IPC requests use POST");
  if (!key_ok(c)) return refuse(c, MHD_HTTP_UNAUTHORIZED, "missing or wrong invoke key");
  if (encoded) {
    // Without a declared length the cap could only be checked after buffering.
    return refuse(c, MHD_HTTP_LENGTH_REQUIRED, "IPC bodies need a Content-Length");
  }
  if (length > options.max_body) return refuse(c, MHD_HTTP_CONTENT_TOO_LARGE, "request body too large");
  // Collected straight into one buffer of the declared size.
  reserve_body(ex.body, std::size_t(length));
  return MHD_YES;
}

}  // namespace kestrine::shell
