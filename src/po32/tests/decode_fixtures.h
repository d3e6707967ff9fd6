// Test fixtures for the PO-32 commands' receiving side: pocketwire's take fixtures, and
// calls of the commands.
#pragma once

#include <charconv>
#include <cmath>
#include <optional>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pocketwire.h>

#include "take_fixtures.h"

#include "shell/ipc_request.h"
#include "shell/shell.h"

namespace kestrine::po32::testing {

using namespace pwtest;

// Runs a command on a request built from a body as the transports build it (a JSON body
// parsed into `args`, or a raw one) and returns its one answer; a body that does not parse
// is answered with the transport's text.
inline shell::Reply invoke(void (*command)(shell::Request&), std::string name, std::string body, bool raw = false) {
  auto built = shell::make_ipc_request(std::move(name), raw ? "application/octet-stream" : "application/json",
                                       shell::Bytes(body.begin(), body.end()), {});
  if (!built.request) return shell::Reply::error_text(shell::Json::parse(built.error_json).get<std::string>());
  std::optional<shell::Reply> reply;
  shell::Request req = std::move(*built.request);
  req.resolver = shell::Resolver([&](shell::Reply r) { reply = std::move(r); });
  command(req);
  EXPECT_TRUE(reply.has_value());
  return reply ? *reply : shell::Reply::error_text("no answer");
}

inline std::string samples_json(const std::vector<float>& samples) {
  std::string s = "[";
  for (std::size_t i = 0; i < samples.size(); ++i) {
    if (i) s += ',';
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, samples[i]);
    (void)ec;
    s.append(buf, end);
  }
  s += ']';
  return s;
}

inline std::string take_json(const std::vector<float>& samples, std::uint32_t rate = kRate) {
  return "{\"samples\":" + samples_json(samples) + ",\"sampleRate\":" + std::to_string(rate) + "}";
}

}  // namespace kestrine::po32::testing
