/*
 * Reports facts about the running system, read afresh from the C library on each request. Each
 * known command resolves, and a value that can't be read becomes an empty string or, for the
 * locale, null.
 */
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>

#include "shell/plugins/plugins.h"

namespace kestrine::shell {

namespace {

// "en_GB.UTF-8" → "en-GB"; nullopt for the C/POSIX locale or none.
std::optional<std::string> bcp47_locale() {
  // The first variable that is set and non-empty decides, even against later ones: LC_ALL=C with
  // LANG=en_GB.UTF-8 gives nullopt.
  for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(var);
    if (!v || !*v) continue;
    std::string s = v;
    // Cuts the encoding or modifier, so "sr_RS@latin" becomes "sr_RS"; without either, the whole
    // text stays.
    s = s.substr(0, s.find_first_of(".@"));
    if (s == "C" || s == "POSIX" || s.empty()) return std::nullopt;
    for (char& ch : s) {
      if (ch == '_') ch = '-';
    }
    return s;
  }
  return std::nullopt;
}

class OsPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "os"; }
  bool invoke(Request& req) override {
    const std::string& c = req.command;
    // Zeroed first, so that machine and release read as empty strings if uname fails.
    struct utsname u {};
    ::uname(&u);
    if (c == "platform" || c == "os_type") {
      req.resolver.resolve(Json("linux"));
    } else if (c == "family") {
      req.resolver.resolve(Json("unix"));
    } else if (c == "arch") {
      req.resolver.resolve(Json(std::string(u.machine)));
    } else if (c == "exe_extension") {
      req.resolver.resolve(Json(""));
    } else if (c == "version") {
      req.resolver.resolve(Json(std::string(u.release)));
    } else if (c == "hostname") {
      char host[256] = {};
      // The size passed leaves the last zero byte alone, so a truncated name is still terminated.
      if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
      req.resolver.resolve(Json(std::string(host)));
    } else if (c == "locale") {
      auto l = bcp47_locale();
      req.resolver.resolve(l ? Json(*l) : Json(nullptr));
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_os_plugin() { return std::make_unique<OsPlugin>(); }

}  // namespace kestrine::shell
