// Test builds: KESTRINE_TEST_ORIGINS names, by role, the origins that stand in for the
// maker's services during a run. The page is handed them at start; the policy's
// connect-src and the HTTP scope let them through.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/context.h"

namespace kestrine::config {

using TestOrigins = std::vector<std::pair<std::string, std::string>>;

// A JSON object of role -> "scheme://host[:port]" (no path); plain http only for
// 127.0.0.1 and localhost. On a value that does not parse, returns nullopt and says why.
std::optional<TestOrigins> parse_test_origins(std::string_view json, std::string& error);

// Adds the origins to the page's hand-over, the policy's connect-src and the HTTP scope.
void apply_test_origins(shell::AppContext& context, const TestOrigins& origins);

}  // namespace kestrine::config
