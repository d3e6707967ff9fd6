// The command line of a launch: what start-up reads itself. Other arguments belong to
// the hand-over to a running copy (deep links) and are left alone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrine::app {

struct Options {
  bool serve = false;
  std::uint16_t port = 0;
  bool version = false;
  bool help = false;
  // Driven by WebDriver (WebKitWebDriver adds the flag); only test builds accept it.
  bool automation = false;
};

extern const char* const kUsage;

// nullopt when an option is unknown, its value does not parse, or --port comes without
// --serve (the caller prints the usage, exit 2).
std::optional<Options> parse_options(const std::vector<std::string>& args);

// The line a build that cannot honour the options prints before it exits with 2; empty
// when it can. Release builds have no automation.
std::string refused_option(const Options& options, bool automation_built_in);

}  // namespace kestrine::app
