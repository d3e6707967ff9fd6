#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "app/credential_store.h"

namespace kestrine::app {
namespace {

// No session bus at all: every Secret Service call fails at once, and the store keeps
// the token in memory for the run, never anywhere else.
TEST(CredentialStore, WithoutABusKeepsAnInMemoryCopyForTheRun) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/kestrine-no-bus", 1);
  ::unsetenv("DISPLAY");
  CredentialStore store(std::chrono::seconds(5));
  const std::string token = R"({"token":"tok-123","expiresAt":"2030-01-01T00:00:00Z"})";

  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(store.load("app_token").value);
  auto saved = store.save("app_token", token);
  EXPECT_FALSE(saved.ok);
  EXPECT_NE(saved.error.find("kept for this run only"), std::string::npos) << saved.error;
  EXPECT_EQ(saved.error.find("tok-123"), std::string::npos) << "the error must never carry the secret";
  EXPECT_EQ(store.load("app_token").value, token);
  EXPECT_FALSE(store.load("other").value);
  store.clear("app_token");
  EXPECT_FALSE(store.load("app_token").value);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << "no call may wait for a bus";
}

}  // namespace
}  // namespace kestrine::app
