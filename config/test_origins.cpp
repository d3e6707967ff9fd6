/*
 * Parses a JSON object of role names and origins, then opens an application context to those
 * origins. Parsing is all or nothing: the first unknown role or malformed origin sets the error
 * text and discards the whole result. Applying expects an already checked list, because it pastes
 * each origin unescaped into the content security policy and into URL patterns. It changes the
 * context in place and adds to it without looking for duplicates, so a second call would add
 * everything again.
 */
#include "config/test_origins.h"

#include <charconv>

#include <nlohmann/json.hpp>

namespace kestrine::config {

namespace {

constexpr std::string_view kRoles[] = {"usage", "network", "download", "site", "device"};

bool known_role(std::string_view role) {
  for (auto r : kRoles) {
    if (r == role) return true;
  }
  return false;
}

bool host_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// "scheme://host[:port]" with nothing after it.
bool valid_origin(std::string_view origin) {
  std::string_view rest;
  bool https = false;
  if (origin.substr(0, 8) == "https://") {
    https = true;
    rest = origin.substr(8);
  } else if (origin.substr(0, 7) == "http://") {
    rest = origin.substr(7);
  } else {
    return false;
  }
  std::string_view host = rest;
  auto colon = rest.find(':');
  if (colon != std::string_view::npos) {
    host = rest.substr(0, colon);
    std::string_view port = rest.substr(colon + 1);
    unsigned n = 0;
    // from_chars stops at the first character that is not a digit, so the check on end rejects
    // "80/x". 70000 parses but exceeds 65535.
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), n);
    if (port.empty() || ec != std::errc() || end != port.data() + port.size() || n == 0 || n > 65535) return false;
  }
  if (host.empty()) return false;
  for (char c : host) {
    if (!host_char(c)) return false;
  }
  return https || host == "127.0.0.1" || host == "localhost";
}

}  // namespace

std::optional<TestOrigins> parse_test_origins(std::string_view json, std::string& error) {
  // With exceptions turned off, bad JSON comes back as a discarded value instead of a throw.
  nlohmann::json value = nlohmann::json::parse(json, nullptr, false);
  if (value.is_discarded() || !value.is_object()) {
    error = "KESTRINE_TEST_ORIGINS is not a JSON object";
    return std::nullopt;
  }
  TestOrigins out;
  for (auto& [role, origin] : value.items()) {
    if (!known_role(role)) {
      error = "KESTRINE_TEST_ORIGINS: unknown role \"" + role + "\"";
      return std::nullopt;
    }
    if (!origin.is_string() || !valid_origin(origin.get_ref<const std::string&>())) {
      error = "KESTRINE_TEST_ORIGINS: role \"" + role + "\" needs scheme://host[:port] (http only for 127.0.0.1 or localhost)";
      return std::nullopt;
    }
    out.emplace_back(role, origin.get<std::string>());
  }
  return out;
}

void apply_test_origins(shell::AppContext& context, const TestOrigins& origins) {
  if (origins.empty()) return;
  std::string extra;
  for (const auto& [role, origin] : origins) {
    context.page_origins.emplace_back(role, origin);
    extra += " " + origin;
  }
  // connect-src ends at the next ";" or at the end of the policy.
  auto at = context.csp.find("connect-src");
  if (at == std::string::npos) {
    context.csp += "; connect-src 'self'" + extra;
  } else {
    auto end = context.csp.find(';', at);
    context.csp.insert(end == std::string::npos ? context.csp.size() : end, extra);
  }
  for (auto& granted : context.capability.commands) {
    // Only keys that start with this prefix get the patterns; other commands keep their scope.
    if (granted.key.rfind("plugin:http|", 0) != 0) continue;
    for (const auto& [role, origin] : origins) {
      granted.allow.push_back({shell::ScopeEntry::Kind::url, origin + "/*"});
    }
  }
}

}  // namespace kestrine::config
