// The origins of the maker's services by role, and the test builds' replacement of them
// (KESTRINE_TEST_ORIGINS): one setting moves the page's settings, the HTTP scope and the
// policy's connect-src together, so a stand-in server can answer for every role.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/context.h"

namespace kestrine::config {

// Roles: "network" (API, sign-in page, item pages), "download" (update service and
// installers), "site" (sign-up, privacy page), "usage" (usage reports), "device" (the
// device maker's site).
using ServiceOrigins = std::map<std::string, std::string>;

// The production origin of each role.
const ServiceOrigins& production_origins();

// Reads a JSON object of role -> origin ("scheme://host[:port]", no path, no user, no
// query). https anywhere; plain http only for 127.0.0.1 and localhost. An unknown role,
// a repeated one or any other value is refused with a one-line reason in `error`.
std::optional<ServiceOrigins> parse_test_origins(std::string_view json_text, std::string& error);

// Puts each named role's origin in place of its production origin: the HTTP scope
// (exactly that origin), the policy's connect-src, and the origins handed to the page.
void apply_test_origins(shell::AppContext& context, const ServiceOrigins& origins);

}  // namespace kestrine::config
