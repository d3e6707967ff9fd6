/*
 * Replaces production service origins by test ones in a context that is already built.
 * parse_test_origins turns the JSON setting into a map of role to origin, accepting all of it or
 * nothing; apply_test_origins uses that map to rewrite the http scopes, the connect-src directive
 * and the page's origins. Both rely on production_origins, the one for the known roles, the other
 * for the text to look for. Whole strings are compared, so the forms built here must equal those
 * in the capability and the policy.
 */
#include "config/service_origins.h"

#include <algorithm>
#include <cctype>
#include <set>

#include <nlohmann/json.hpp>

#include "config/app_context.h"
#include "shell/shell.h"

namespace kestrine::config {

namespace {

std::string https(std::string_view host) { return "https://" + std::string(host); }

// Leaves out '/', '?' and '@', which is how a path, query or user in the host part is refused. The
// cast matters because std::isalnum is undefined for negative values.
bool is_host_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.';
}

// "scheme://host[:port]" with nothing after it; the reason on failure.
bool valid_origin(const std::string& origin, std::string& why) {
  std::string_view o = origin;
  std::string_view scheme;
  if (o.rfind("https://", 0) == 0) {
    scheme = "https";
    o.remove_prefix(8);
  } else if (o.rfind("http://", 0) == 0) {
    scheme = "http";
    o.remove_prefix(7);
  } else {
    why = "not an http(s) origin";
    return false;
  }
  std::string_view host = o, port;
  if (auto colon = o.find(':'); colon != std::string_view::npos) {
    host = o.substr(0, colon);
    port = o.substr(colon + 1);
    // The length and digit checks come first so that std::stoul cannot throw: it sees at most
    // 99999.
    if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoul(std::string(port)) == 0 || std::stoul(std::string(port)) > 65535) {
      why = "bad port";
      return false;
    }
  }
  // The empty check must come first, since front() and back() need a character.
  if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_char) || host.front() == '.' ||
      host.back() == '.') {
    why = "bad host (an origin has no path, user or query)";
    return false;
  }
  if (std::any_of(host.begin(), host.end(), [](char c) { return std::isupper(static_cast<unsigned char>(c)); })) {
    why = "host must be lower case";
    return false;
  }
  if (scheme == "http" && host != "127.0.0.1" && host != "localhost") {
    why = "plain http only for 127.0.0.1 and localhost";
    return false;
  }
  return true;
}

// Replaces each whole source `from` in the directive `name` of the policy by `to`
// (dropping repeats), keeping every other directive as it is.
std::string replace_in_directive(const std::string& csp, std::string_view name, const std::set<std::string>& from,
                                 const std::string& to) {
  std::string out;
  std::size_t start = 0;
  while (start <= csp.size()) {
    std::size_t end = csp.find(';', start);
    if (end == std::string::npos) end = csp.size();
    std::string part = csp.substr(start, end - start);
    std::string trimmed = part;
    trimmed.erase(0, trimmed.find_first_not_of(' '));
    // The added space keeps a longer directive name with the same beginning from matching.
    if (trimmed.rfind(std::string(name) + " ", 0) == 0) {
      std::vector<std::string> tokens;
      std::size_t p = 0;
      while (p < trimmed.size()) {
        std::size_t q = trimmed.find(' ', p);
        if (q == std::string::npos) q = trimmed.size();
        if (q > p) tokens.push_back(trimmed.substr(p, q - p));
        p = q + 1;
      }
      std::string rebuilt(name);
      bool placed = false;
      // Token 0 is the directive's name. The first match becomes `to` and later ones are dropped,
      // so the two usage sources end up as one.
      for (std::size_t i = 1; i < tokens.size(); ++i) {
        if (from.count(tokens[i])) {
          if (placed) continue;
          placed = true;
          rebuilt += " " + to;
        } else {
          rebuilt += " " + tokens[i];
        }
      }
      // Puts back the leading spaces that trimming took, counted as the difference in length.
      part = (part.size() > trimmed.size() ? std::string(part.size() - trimmed.size(), ' ') : "") + rebuilt;
    }
    out += part;
    if (end == csp.size()) break;
    out += ';';
    start = end + 1;
  }
  return out;
}

// The production hosts each role stands for in the scope and the policy.
std::set<std::string> production_sources(const std::string& role) {
  // The policy names both usage hosts, so both must go. For other roles at() throws on an unknown
  // name; parse_test_origins lets none through.
  if (role == "usage") return {https(kUsageReportIngestHost), https(kUsageReportSite)};
  return {production_origins().at(role)};
}

}  // namespace

// Built on the first call and kept, so the reference stays valid. Its keys are also the roles the
// parser accepts.
const ServiceOrigins& production_origins() {
  static const ServiceOrigins origins = {
      {"network", https(kNetworkServiceHost)}, {"download", https(kDownloadHost)}, {"site", https(kMakerSite)},
      {"usage", https(kUsageReportIngestHost)}, {"device", https(kDeviceMakerSite)}};
  return origins;
}

std::optional<ServiceOrigins> parse_test_origins(std::string_view json_text, std::string& error) {
  // Repeated keys would make one role's origin depend on the reader's choice.
  if (!shell::repeated_json_keys(json_text).empty()) {
    error = "KESTRINE_TEST_ORIGINS: a role is given twice";
    return std::nullopt;
  }
  // With exceptions turned off, malformed text comes back as a discarded value.
  nlohmann::json j = nlohmann::json::parse(json_text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    error = "KESTRINE_TEST_ORIGINS: not a JSON object of role -> origin";
    return std::nullopt;
  }
  ServiceOrigins out;
  for (const auto& [role, value] : j.items()) {
    if (!production_origins().count(role)) {
      error = "KESTRINE_TEST_ORIGINS: unknown role \"" + role + "\"";
      return std::nullopt;
    }
    std::string why;
    // The type is tested first because get<std::string>() throws on a value that is not a string.
    if (!value.is_string() || !valid_origin(value.get<std::string>(), why)) {
      error = "KESTRINE_TEST_ORIGINS: role \"" + role + "\": " + (value.is_string() ? why : "not a text");
      return std::nullopt;
    }
    out[role] = value.get<std::string>();
  }
  return out;
}

// Expects a context that still holds the production origins, since those are what it searches for.
void apply_test_origins(shell::AppContext& context, const ServiceOrigins& origins) {
  for (const auto& [role, origin] : origins) {
    auto sources = production_sources(role);
    std::set<std::string> patterns;
    for (const auto& s : sources) patterns.insert(s + "/*");
    for (auto& command : context.capability.commands) {
      if (command.key.rfind("plugin:http|", 0) != 0) continue;
      bool placed = false;
      std::vector<shell::ScopeEntry> kept;
      for (auto& entry : command.allow) {
        if (entry.kind == shell::ScopeEntry::Kind::url && patterns.count(entry.pattern)) {
          if (placed) continue;
          placed = true;
          kept.push_back({shell::ScopeEntry::Kind::url, origin + "/*"});
        } else {
          kept.push_back(entry);
        }
      }
      command.allow = std::move(kept);
    }
    // Changes nothing for a role whose host the directive does not name, such as "network".
    context.csp = replace_in_directive(context.csp, "connect-src", sources, origin);
    context.page_origins[role] = origin;
  }
}

}  // namespace kestrine::config
