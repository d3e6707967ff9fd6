/*
 * Exercises the http plugin at two levels. The HttpScope tests call the address functions
 * directly, while the HttpPluginTest fixture builds a shell with the plugin and talks to real
 * libsoup servers on loopback. Client and servers share the default main context on the test
 * thread, so nothing moves unless a helper iterates it. Requests follow the plugin's own order:
 * fetch yields a number, fetch_send yields a response with a second number, and the body is then
 * read or downloaded.
 */
#include <glib.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "shell/builder.h"
#include "shell/plugins/env.h"
#include "shell/plugins/plugins.h"

namespace kestrine::shell {
namespace {

// The accepted cases show what normalising changes: scheme and host go to lower case, the default
// port and the fragment disappear, and an empty path becomes "/". User info, other schemes and
// text that is no address are refused.
TEST(HttpScope, NormalisesAddressesBeforeMatching) {
  struct Case {
    const char* url;
    const char* want;  // nullptr: refused
  } cases[] = {
      {"https://api.example.com/items?x=1", "https://api.example.com/items?x=1"},
      {"HTTPS://API.Example.com:443/a", "https://api.example.com/a"},
      {"https://api.example.com", "https://api.example.com/"},
      {"http://127.0.0.1:8080/p#frag", "http://127.0.0.1:8080/p"},
      {"https://api.example.com@evil.example/", nullptr},
      {"https://user:pw@api.example.com/", nullptr},
      {"ftp://api.example.com/", nullptr},
      {"file:///etc/passwd", nullptr},
      {"not a url", nullptr},
  };
  for (const auto& c : cases) {
    auto got = normalize_http_url(c.url);
    if (c.want) {
      // ASSERT rather than EXPECT, since the next line dereferences the result.
      ASSERT_TRUE(got) << c.url;
      EXPECT_EQ(*got, c.want) << c.url;
    } else {
      EXPECT_FALSE(got) << c.url << " -> " << got.value_or("");
    }
  }
}

// Builds a grant for the window "main". The address patterns hang on fetch alone; the follow-up
// commands are granted without a scope of their own.
Capability scoped(std::vector<std::string> patterns) {
  Capability cap;
  cap.windows = {"main"};
  GrantedCommand g{"plugin:http|fetch", {}, {}};
  for (auto& p : patterns) g.allow.push_back({ScopeEntry::Kind::url, std::move(p)});
  cap.commands.push_back(g);
  for (const char* c : {"fetch_send", "fetch_read_body", "fetch_cancel", "fetch_cancel_body"})
    cap.commands.push_back({std::string("plugin:http|") + c, {}, {}});
  return cap;
}

// The bytes "/file?n" answers: a pattern that a dropped or repeated piece would change.
std::string file_body(std::size_t n) {
  std::string out(n, '\0');
  // The first term repeats every 256 bytes, and the second shifts it by one every 4099 bytes so
  // that equal blocks do not recur at once. Byte 0 is 0, byte 1 is 131, byte 2 is 262 & 0xff = 6,
  // and byte 8192 is 1 where the first term alone would give 0.
  for (std::size_t i = 0; i < n; ++i) out[i] = char((i * 131 + i / 4099) & 0xff);
  return out;
}

std::string sha256_hex(const std::string& bytes) {
  // GLib returns lower-case hex in memory the caller must free, so it is copied into a string
  // first.
  gchar* hex = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()),
                                           bytes.size());
  std::string out = hex;
  g_free(hex);
  return out;
}

// The refused look-alikes carry the granted host's name where it is not the host: at the start of
// a longer name, inside a query, and in front of an "@".
TEST(HttpScope, ProductionScopeAdmitsHttpsOnTheNamedHostsOnly) {
  Capability cap = scoped({"https://api.example.com/*", "https://download.example.com/*"});
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://api.example.com/api/v1/items", true},
      {"https://download.example.com/a.deb", true},
      {"http://api.example.com/api/v1/items", false},          // plain http
      {"https://api.example.com:8443/api/v1/items", false},    // another port
      {"https://api.example.com.evil.example/x", false},       // a longer host
      {"https://evil.example/?https://api.example.com/", false},
      {"https://api.example.com@evil.example/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(http_url_allowed(cap, "plugin:http|fetch", c.url), c.allowed) << c.url;
}

// A shell with the http plugin whose scope names one loopback origin, and a libsoup
// server on that origin (and a second one outside the scope), all on the test thread's
// main context.
class HttpPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Owned by this thread until TearDown, so no other thread can run the servers' or the plugin's
    // callbacks in between.
    g_main_context_acquire(g_main_context_default());
    inside = listen_server();
    outside = listen_server();
    second = listen_server();
    AppContext ctx;
    ctx.identifier = "com.example.test";
    ctx.windows = {WindowConfig{}};
    // `outside` is left out on purpose; tests use it as the address that must not be reached.
    ctx.capability = scoped({origin(inside) + "/*", origin(second) + "/*"});
    // Downloads go to the Downloads folder of a temporary home.
    char tmpl[] = "/tmp/kestrine-http-XXXXXX";
    // mkdtemp fills in the X's in place, which is why the template is a writable array.
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home = tmpl;
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::unsetenv("XDG_DOWNLOAD_DIR");
    folder = home / "Downloads";
    std::filesystem::create_directories(folder);
    // Downloads have a path scope besides the address scope: only targets matching this pattern
    // may be written.
    ctx.capability.commands.push_back({"plugin:http|fetch_download", {{ScopeEntry::Kind::path, "$DOWNLOAD/*"}}, {}});
    Builder b(InvokeKey::generate());
    b.plugin(make_http_plugin());
    shell = b.build(std::move(ctx));
  }
  void TearDown() override {
    for (SoupServer* s : {inside, outside, second}) {
      soup_server_disconnect(s);
      g_object_unref(s);
    }
    g_main_context_release(g_main_context_default());
    // The error_code form keeps a failed clean-up from throwing out of TearDown.
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }

  SoupServer* listen_server() {
    SoupServer* s = soup_server_new(nullptr, nullptr);
    // A null path makes this the handler for all paths, and `this` lets the static function reach
    // the fixture.
    soup_server_add_handler(s, nullptr, &HttpPluginTest::handle, this, nullptr);
    GError* e = nullptr;
    // Port 0 lets the system choose a free port, so the three servers get distinct origins and
    // parallel runs do not collide.
    EXPECT_TRUE(soup_server_listen_local(s, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &e));
    return s;
  }
  static std::string origin(SoupServer* s) {
    // The caller owns the list and its entries, so both are freed once the port is read.
    GSList* uris = soup_server_get_uris(s);
    GUri* u = static_cast<GUri*>(uris->data);
    std::string o = "http://127.0.0.1:" + std::to_string(g_uri_get_port(u));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    return o;
  }

  // "/echo" answers the method, the x-probe header and the body; "/to?u" redirects to u
  // with the status in the query's second part ("/to?303|http://...").
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
    auto* self = static_cast<HttpPluginTest*>(data);
    // Recorded for each server and path before any answer, so an empty `hits` shows that no
    // request got through to a handler.
    self->hits.push_back(path);
    std::string p = path;
    if (p == "/echo") {
      SoupMessageBody* body = soup_server_message_get_request_body(msg);
      GBytes* b = soup_message_body_flatten(body);
      const char* probe = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "x-probe");
      // The body is copied with its explicit length, so NUL bytes in it survive.
      std::string text = std::string(soup_server_message_get_method(msg)) + "|" + (probe ? probe : "") + "|" +
                         std::string(static_cast<const char*>(g_bytes_get_data(b, nullptr)), g_bytes_get_size(b));
      g_bytes_unref(b);
      soup_server_message_set_status(msg, 200, nullptr);
      soup_message_headers_append(soup_server_message_get_response_headers(msg), "Retry-After", "7");
      soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, text.data(), text.size());
      return;
    }
    if (p == "/creds") {
      // The credentials that arrived, one line each ("-" for none).
      SoupMessageHeaders* h = soup_server_message_get_request_headers(msg);
      std::string text;
      for (const char* name : {"Authorization", "Cookie", "X-Probe"}) {
        const char* v = soup_message_headers_get_one(h, name);
        text += std::string(v ? v : "-") + "\n";
      }
      soup_server_message_set_status(msg, 200, nullptr);
      soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, text.data(), text.size());
      return;
    }
    if (p == "/big" || p == "/endless") {
      // One byte over the limit: declared at once, or sent in pieces with no length.
      const std::size_t n = (std::size_t(64) << 20) + 1;
      soup_server_message_set_status(msg, 200, nullptr);
      SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
      SoupMessageBody* body = soup_server_message_get_response_body(msg);
      // The total is 67108865 bytes. "/big" announces it, so the header alone gives it away;
      // "/endless" is chunked, so the excess shows only by counting what arrives.
      if (p == "/big") {
        soup_message_headers_set_content_length(h, goffset(n));
      } else {
        soup_message_headers_set_encoding(h, SOUP_ENCODING_CHUNKED);
      }
      for (std::size_t sent = 0; sent < n;) {
        // Sends 64 pieces of 1 MiB and a last one of a single byte. The body takes ownership of
        // each piece, so none is freed here.
        std::size_t piece = std::min<std::size_t>(n - sent, 1 << 20);
        soup_message_body_append_take(body, static_cast<guchar*>(g_malloc0(piece)), piece);
        sent += piece;
      }
      soup_message_body_complete(body);
      return;
    }
    if (p == "/file") {
      GUri* u = soup_server_message_get_uri(msg);
      // The query is the plain length: "/file?5" answers five bytes.
      std::string body = file_body(std::stoul(g_uri_get_query(u)));
      soup_server_message_set_status(msg, 200, nullptr);
      soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_COPY, body.data(), body.size());
      return;
    }
    if (p == "/to") {
      GUri* u = soup_server_message_get_uri(msg);
      std::string q = g_uri_get_query(u) ? g_uri_get_query(u) : "";
      // Splits at the first bar: "303|http%3A%2F%2F..." gives status 303 and an escaped target.
      // The target is escaped so that it can hold a bar or a query of its own, as chained
      // redirects do.
      auto bar = q.find('|');
      char* target = g_uri_unescape_string(q.substr(bar + 1).c_str(), nullptr);
      soup_server_message_set_redirect(msg, std::stoi(q.substr(0, bar)), target);
      g_free(target);
      return;
    }
    soup_server_message_set_status(msg, 404, nullptr);
  }

  // `s` percent-encoded as one query value.
  static std::string esc(const std::string& s) {
    // With no extra characters allowed, ":", "/", "?" and "|" are all escaped.
    char* e = g_uri_escape_string(s.c_str(), nullptr, FALSE);
    std::string r = e;
    g_free(e);
    return r;
  }

  // Sends one command through the shell and waits for its answer. Raw calls carry their bytes in
  // the body and leave the arguments empty, so their parameters travel in `headers`.
  Reply call(const std::string& command, Json args, Bytes raw = {}, bool is_raw = false,
             std::vector<std::pair<std::string, std::string>> headers = {}) {
    std::optional<Reply> reply;
    Request req;
    req.command = command;
    req.raw_body = is_raw;
    if (is_raw) {
      req.body = std::move(raw);
      req.args = Json::object();
    } else {
      req.args = std::move(args);
    }
    req.headers = std::move(headers);
    // The callback writes to a local by reference, which is sound because the function does not
    // return until the reply is in.
    req.resolver = Resolver([&](Reply r) { reply = std::move(r); });
    // The answer may come at once or later. The wait after this line iterates the main context,
    // which also runs the loopback servers; simply blocking would stop them from ever answering.
    shell->dispatch(std::move(req));
    while (!reply) g_main_context_iteration(nullptr, TRUE);
    return *reply;
  }

  // fetch, fetch_send and fetch_read_body in turn; the error text when one fails.
  struct Outcome {
    std::string error;
    // Filled once fetch_send has succeeded, and kept even when reading the body fails afterwards.
    Json response;
    std::string body;
  };
  Outcome round_trip(const std::string& method, const std::string& url, const std::string& body = "",
                     Json headers = Json::array({Json::array({"x-probe", "p1"})})) {
    // The body slot holds the raw request bytes, so method, address and headers go as
    // percent-encoded JSON in the "http-request" header.
    Json spec = {{"method", method}, {"url", url}, {"headers", headers}};
    char* enc = g_uri_escape_string(spec.dump().c_str(), nullptr, FALSE);
    Reply r = call("plugin:http|fetch", {}, Bytes(body.begin(), body.end()), true, {{"http-request", enc}});
    g_free(enc);
    if (r.kind == Reply::Kind::error) return {Json::parse(r.json_text).get<std::string>(), {}, {}};
    Json rid = Json::parse(r.json_text);
    r = call("plugin:http|fetch_send", {{"rid", rid}});
    if (r.kind == Reply::Kind::error) return {Json::parse(r.json_text).get<std::string>(), {}, {}};
    Json response = Json::parse(r.json_text);
    // Uses the number inside the response, not the one fetch returned.
    r = call("plugin:http|fetch_read_body", {{"rid", response["rid"]}});
    if (r.kind == Reply::Kind::error) return {Json::parse(r.json_text).get<std::string>(), response, {}};
    return {"", response, std::string(r.bytes.begin(), r.bytes.end())};
  }

  // fetch and fetch_send, then fetch_download with `args` (rid added); the answer or the
  // error text. With `cancel` the request is cancelled while its body streams.
  struct Saved {
    std::string error;
    Json answer;
  };
  Saved download(const std::string& url, Json args, bool cancel = false) {
    // Here fetch gets plain JSON arguments, the other accepted form besides the raw one in
    // round_trip.
    Reply r = call("plugin:http|fetch", {{"method", "GET"}, {"url", url}});
    if (r.kind == Reply::Kind::error) return {Json::parse(r.json_text).get<std::string>(), {}};
    Json rid = Json::parse(r.json_text);
    r = call("plugin:http|fetch_send", {{"rid", rid}});
    if (r.kind == Reply::Kind::error) return {Json::parse(r.json_text).get<std::string>(), {}};
    // The download takes the request's number, the same one that fetch_cancel uses below.
    args["rid"] = rid;
    // Dispatched by hand rather than through call(), which would wait for the end and leave no
    // moment to cancel.
    std::optional<Reply> reply;
    Request req;
    req.command = "plugin:http|fetch_download";
    req.args = std::move(args);
    req.resolver = Resolver([&](Reply got) { reply = std::move(got); });
    shell->dispatch(std::move(req));
    if (cancel) {
      EXPECT_EQ(call("plugin:http|fetch_cancel", {{"rid", rid}}).kind, Reply::Kind::json);
    }
    while (!reply) g_main_context_iteration(nullptr, TRUE);
    if (reply->kind == Reply::Kind::error) return {Json::parse(reply->json_text).get<std::string>(), {}};
    return {"", Json::parse(reply->json_text)};
  }
  // The names in the download folder.
  std::set<std::string> entries() const {
    std::set<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(folder)) out.insert(e.path().filename().string());
    return out;
  }
  std::string read(const std::string& name) const {
    gchar* text = nullptr;
    gsize n = 0;
    // A missing file yields a marker text, so a comparison fails with a readable message.
    if (!g_file_get_contents((folder / name).c_str(), &text, &n, nullptr)) return "<missing>";
    std::string out(text, n);
    g_free(text);
    return out;
  }

  std::filesystem::path home, folder;
  SoupServer* inside = nullptr;
  SoupServer* outside = nullptr;
  SoupServer* second = nullptr;  // another origin in the scope
  // Paths seen by all three servers, in order of arrival.
  std::vector<std::string> hits;
  std::unique_ptr<Shell> shell;
};

TEST_F(HttpPluginTest, RawBodiesBothWaysWithinTheScope) {
  // The explicit length keeps the NUL in the middle; 0xff is not valid UTF-8, so passing the bytes
  // through text handling would show.
  std::string bytes("a\0b\xff", 4);
  auto o = round_trip("post", origin(inside) + "/echo", bytes);
  ASSERT_EQ(o.error, "");
  EXPECT_EQ(o.response["status"], 200);
  // The method was given as "post" and arrives in upper case.
  EXPECT_EQ(o.body, "POST|p1|" + bytes);
  bool retry_after = false;
  // The server adds headers of its own, so the list is searched instead of compared whole.
  for (const auto& h : o.response["headers"])
    if (h[0] == "Retry-After" && h[1] == "7") retry_after = true;
  EXPECT_TRUE(retry_after);
}

// Each address differs from the granted origin in one respect: the port, the scheme, or the host's
// spelling.
TEST_F(HttpPluginTest, OutOfScopeAddressesAreRefusedBeforeAnyConnection) {
  const std::string in = origin(inside), out = origin(outside);
  std::string https_form = in;
  https_form.replace(0, 4, "https");
  for (const std::string& url : {out + "/echo", https_form + "/echo", std::string("http://localhost") + in.substr(16) + "/echo"}) {
    auto o = round_trip("GET", url);
    EXPECT_EQ(o.error, "url not allowed on the configured scope: " + url) << url;
  }
  EXPECT_TRUE(hits.empty());
}

// Covers how a redirect changes the request and that the scope applies to its target as well as to
// the first address.
TEST_F(HttpPluginTest, EveryRedirectHopIsChecked) {
  const std::string in = origin(inside), out = origin(outside);
  // Within the scope a 303 after a POST goes on as a GET without the body.
  auto o = round_trip("POST", in + "/to?303|" + esc(in + "/echo"), "payload");
  ASSERT_EQ(o.error, "");
  // The form is method, x-probe and body: a GET with an empty body, while the custom header
  // survived the redirect.
  EXPECT_EQ(o.body, "GET|p1|");
  EXPECT_EQ(o.response["url"], in + "/echo");
  // 307 keeps the method and the body.
  o = round_trip("POST", in + "/to?307|" + esc(in + "/echo"), "payload");
  EXPECT_EQ(o.body, "POST|p1|payload");
  // A hop that leaves the scope is refused, and the outside server is never reached.
  hits.clear();
  o = round_trip("GET", in + "/to?302|" + esc(out + "/echo"));
  EXPECT_EQ(o.error, "url not allowed on the configured scope: " + out + "/echo");
  EXPECT_EQ(hits, std::vector<std::string>{"/to"});
}

// Authorization and Cookie must not follow a redirect to another origin, while an ordinary header
// does. The last case goes from the first server to the second and back, and the credentials stay
// dropped even though the final origin is the one they were meant for. Its inner target is escaped
// twice, once for each hop that unpacks it.
TEST_F(HttpPluginTest, CredentialsStayWithTheOriginTheyWereGivenFor) {
  const std::string in = origin(inside), other = origin(second);
  const Json headers = Json::array({Json::array({"Authorization", "Bearer SECRET-TOKEN"}),
                                    Json::array({"Cookie", "session=1"}), Json::array({"X-Probe", "p1"})});
  struct Case {
    std::string url, arrived;
  } cases[] = {
      {in + "/creds", "Bearer SECRET-TOKEN\nsession=1\np1\n"},                      // no redirect
      {in + "/to?302|" + esc(in + "/creds"), "Bearer SECRET-TOKEN\nsession=1\np1\n"},  // same origin
      {in + "/to?302|" + esc(other + "/creds"), "-\n-\np1\n"},                        // another port
      {in + "/to?307|" + esc(other + "/to?302|" + esc(in + "/creds")), "-\n-\np1\n"},  // gone for good
  };
  for (const auto& c : cases) {
    auto o = round_trip("GET", c.url, "", headers);
    ASSERT_EQ(o.error, "") << c.url;
    EXPECT_EQ(o.body, c.arrived) << c.url;
  }
}

TEST_F(HttpPluginTest, BodiesPastTheLimitAreRefused) {
  const std::string limit = "error reading the response body: the body is larger than 64 MiB";
  for (const char* path : {"/big", "/endless"}) {
    auto o = round_trip("GET", origin(inside) + path);
    EXPECT_EQ(o.error, limit) << path;
    // The status shows that fetch_send had succeeded, so the refusal came from reading the body.
    EXPECT_EQ(o.response["status"], 200) << path;
  }
}

TEST_F(HttpPluginTest, CancelledAndUnknownRequests) {
  Reply r = call("plugin:http|fetch", {{"method", "GET"}, {"url", origin(inside) + "/echo"}});
  ASSERT_EQ(r.kind, Reply::Kind::json);
  Json rid = Json::parse(r.json_text);
  EXPECT_EQ(call("plugin:http|fetch_cancel", {{"rid", rid}}).kind, Reply::Kind::json);
  // Cancelling before sending removes the request, so its number is answered like one that is not
  // in the table.
  r = call("plugin:http|fetch_send", {{"rid", rid}});
  EXPECT_EQ(r.kind, Reply::Kind::error);
  EXPECT_EQ(Json::parse(r.json_text), invalid_resource(rid.get<std::uint32_t>()));
}

TEST_F(HttpPluginTest, DownloadsStreamToTheirFileWithTheirDigest) {
  // Past the buffered-body limit, so only a streamed download can take it.
  const std::size_t n = (std::size_t(64) << 20) + 12345;
  const std::string want = file_body(n);
  const std::string digest = sha256_hex(want);
  // A fresh home has no Downloads folder until something is saved there. Without a stated
  // size or digest the declared length bounds the body, and any digest is kept.
  std::filesystem::remove_all(folder);
  auto d = download(origin(inside) + "/file?5", {{"path", (folder / "small").string()}});
  EXPECT_EQ(d.answer, (Json{{"size", 5}, {"sha256", sha256_hex(file_body(5))}, {"saved", true}}));
  EXPECT_EQ(read("small"), file_body(5));
  // Removed so that the last check can expect exactly one entry in the folder.
  std::filesystem::remove(folder / "small");

  const std::string target = (folder / "Kestrine-1.5.0.deb").string();
  // An older file of the same name is replaced whole.
  ASSERT_TRUE(g_file_set_contents(target.c_str(), "old", 3, nullptr));
  // The expected digest is given in upper case and the answer below is in lower case, so the
  // comparison has to ignore case.
  std::string upper = digest;
  for (auto& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
  d = download(origin(inside) + "/file?" + std::to_string(n),
                    {{"path", target}, {"size", n}, {"sha256", upper}});
  ASSERT_EQ(d.error, "");
  EXPECT_EQ(d.answer, (Json{{"size", n}, {"sha256", digest}, {"saved", true}}));
  // Compared with == inside EXPECT_TRUE because EXPECT_EQ would print both 64 MiB strings on a
  // mismatch.
  EXPECT_TRUE(read("Kestrine-1.5.0.deb") == want);
  // The exact set also shows that no temporary file stays behind.
  EXPECT_EQ(entries(), std::set<std::string>{"Kestrine-1.5.0.deb"});
}

TEST_F(HttpPluginTest, FailedDownloadsLeaveNothingBehind) {
  const std::string in = origin(inside);
  const std::string target = (folder / "Kestrine-1.5.0.deb").string();
  const std::string past = "error reading the response body: the body is larger than its declared size of ";
  // A folder with something in it, used as a target that a file cannot replace; the last check
  // confirms that its content survived.
  std::filesystem::create_directories(folder / "taken" / "inner");
  // The size limit is met in two ways: 4097 declared bytes against a stated 4096 can be refused
  // from the header, whereas the endless body declares nothing and has to be cut off while
  // counting, at 3 << 20 = 3145728 bytes.
  struct Case {
    const char* name;
    std::string url;
    Json args;
    bool cancel;
    std::string error;  // empty: answered, not saved
  } cases[] = {
      {"declared length past the stated size", in + "/file?4097", {{"path", target}, {"size", 4096}}, false,
       past + "4096 bytes"},
      {"endless body past the stated size", in + "/endless", {{"path", target}, {"size", 3 << 20}}, false,
       past + std::to_string(3 << 20) + " bytes"},
      {"cancelled while streaming", in + "/file?" + std::to_string(32 << 20), {{"path", target}}, true,
       "Request cancelled"},
      {"target is a folder", in + "/file?100", {{"path", (folder / "taken").string()}}, false,
       "failed to write file at path: " + (folder / "taken").string() + " with error: " + os_error(EISDIR)},
      {"digest differs", in + "/file?100", {{"path", target}, {"sha256", std::string(64, '0')}}, false, ""},
      {"outside the scope", in + "/file?100", {{"path", "/tmp/kestrine-elsewhere.deb"}}, false,
       "forbidden path: /tmp/kestrine-elsewhere.deb"},
  };
  for (const auto& c : cases) {
    auto d = download(c.url, c.args, c.cancel);
    EXPECT_EQ(d.error, c.error) << c.name;
    // A digest that does not match is not an error reply: the command answers normally with
    // "saved" false.
    if (c.error.empty()) {
      EXPECT_EQ(d.answer["saved"], false) << c.name;
    }
    // Checked after each case, so a leftover is blamed on the case that made it. "taken" was there
    // from the start.
    EXPECT_EQ(entries(), std::set<std::string>{"taken"}) << c.name;
  }
  // This target lies outside the listed folder, so entries() would not have noticed it.
  EXPECT_FALSE(std::filesystem::exists("/tmp/kestrine-elsewhere.deb"));
  EXPECT_TRUE(std::filesystem::exists(folder / "taken" / "inner"));
}

}  // namespace
}  // namespace kestrine::shell
