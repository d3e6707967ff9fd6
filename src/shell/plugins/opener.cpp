/*
 * Opens a URL or a path from the page with the desktop's default handler, after checking it
 * against the scope of the command used. A path is checked as the page wrote it and only then
 * turned into a file URI, so both kinds end in the same launch. Each refusal rejects the request
 * with a text and returns true, because the command was still handled here.
 */
#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "shell/plugins/env.h"
#include "shell/plugins/plugins.h"

namespace kestrine::shell {

namespace {

#ifdef KESTRINE_TEST_HOOKS
// Test builds: with KESTRINE_TEST_OPENER_LOG set, each opened URL or path is appended to
// that file as a line instead, so tests see what would have opened.
bool test_open(const std::string& target, std::string& error) {
  // The return value says whether the hook took over, not whether it succeeded. False, for an
  // unset or empty variable, lets the real launch go ahead; true with a non-empty error means that
  // recording failed.
  const char* log = std::getenv("KESTRINE_TEST_OPENER_LOG");
  if (!log || !*log) return false;
  int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  std::string line = target + "\n";
  if (fd < 0 || ::write(fd, line.data(), line.size()) != ssize_t(line.size())) {
    error = "failed to record the opened target: " + os_error(errno);
  }
  if (fd >= 0) ::close(fd);
  return true;
}
#endif

// Hands `uri` to the desktop's default handler for its scheme or file type.
bool launch_uri(const std::string& uri, std::string& error) {
  // GLib allocates the error, so its message is copied out before it is freed.
  GError* gerr = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &gerr)) {
    error = gerr ? gerr->message : "no handler";
    if (gerr) g_error_free(gerr);
    return false;
  }
  return true;
}

bool open_target(const std::string& target, const std::string& uri, std::string& error) {
#ifdef KESTRINE_TEST_HOOKS
  // The caller must pass an empty error, since success is read from it once the hook has taken
  // over.
  if (test_open(target, error)) return error.empty();
#else
  (void)target;
#endif
  return launch_uri(uri, error);
}

class OpenerPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "opener"; }
  bool invoke(Request& req) override {
    const std::string& c = req.command;
    if (c != "open_url" && c != "open_path") return false;
    auto env = plugin_env(req.app);
    if (!env || !env->context) {
      req.resolver.reject_text("the opener plugin is not set up");
      return true;
    }
    const bool url = c == "open_url";
    std::string error;
    auto target = arg_string(req, url ? "url" : "path", error);
    if (!target) {
      req.resolver.reject_text(error);
      return true;
    }
    // Opening with a program the page names would let it start any program.
    if (auto w = req.args.find("with"); w != req.args.end() && !w->is_null()) {
      req.resolver.reject_text("opening with a named program is not supported");
      return true;
    }
    // Scopes are kept per command: open_url is checked under "plugin:opener|open_url", so a grant
    // for one command does not cover the other.
    const std::string key = "plugin:opener|" + c;
    std::string uri;
    if (url) {
      if (!url_scope_allows(env->context->capability, key, *target)) {
        req.resolver.reject_text("Not allowed to open url " + *target);
        return true;
      }
      uri = *target;
    } else {
      PathScope scope(env->context->capability, key, env->paths);
      if (!scope.allows(*target)) {
        req.resolver.reject_text("Not allowed to open path " + *target);
        return true;
      }
      // Yields null for a relative path, which is then rejected with the same text as one outside
      // the scope.
      gchar* u = g_filename_to_uri(target->c_str(), nullptr, nullptr);
      if (!u) {
        req.resolver.reject_text("Not allowed to open path " + *target);
        return true;
      }
      uri = u;
      g_free(u);
    }
    if (!open_target(*target, uri, error)) {
      req.resolver.reject_text("failed to open " + *target + ": " + error);
      return true;
    }
    req.resolver.resolve(Json(nullptr));
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_opener_plugin() { return std::make_unique<OpenerPlugin>(); }

}  // namespace kestrine::shell
