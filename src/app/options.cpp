/*
 * Turns the launch arguments into an Options value in one left-to-right pass, giving nullopt at
 * the first argument it refuses. The caller then passes the parsed options to refused_option,
 * which compares them with what the build supports; an empty string from it means the launch may
 * go on.
 */
#include "app/options.h"

#include <charconv>
#include <string_view>

namespace kestrine::app {

const char* const kUsage =
    "usage: kestrine [--serve [--port N]] [--automation] [--version] [--help]\n"
    "  --serve       serve the UI over loopback HTTP instead of opening the window\n"
    "  --port N      with --serve, listen on port N (default: a free port)\n"
    "  --automation  let a WebDriver session drive the window (test builds only)\n"
    "  --version     print the version and exit\n"
    "  --help        print this help and exit\n";

std::optional<Options> parse_options(const std::vector<std::string>& args) {
  Options o;
  bool port_given = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (a == "--serve") {
      o.serve = true;
    } else if (a == "--version") {
      o.version = true;
    } else if (a == "--help") {
      o.help = true;
    } else if (a == "--automation") {
      o.automation = true;
    } else if (a == "--port") {
      if (i + 1 >= args.size()) return std::nullopt;
      // The value is consumed here, so in "--port --serve" the second word is read as a number and
      // refused, not taken as an option.
      std::string_view v = args[++i];
      unsigned n = 0;
      // from_chars accepts no sign or leading space and stops at the first non-digit. "80x"
      // therefore fails the end check, an empty value fails with an error code, and 70000 parses
      // but exceeds 65535, which keeps the narrowing below lossless.
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      if (ec != std::errc() || end != v.data() + v.size() || n > 65535) return std::nullopt;
      o.port = std::uint16_t(n);
      port_given = true;
    } else if (a.starts_with("-")) {
      return std::nullopt;  // an option we do not know; other arguments are hand-over links
    }
  }
  if (port_given && !o.serve) return std::nullopt;  // a port means nothing without --serve
  return o;
}

std::string refused_option(const Options& options, bool automation_built_in) {
  if (options.automation && !automation_built_in)
    return "kestrine: --automation is not available in this build (test builds only)\n";
  return {};
}

}  // namespace kestrine::app
