/*
 * Checks the offset at which the bootstrap script is inserted into a page.
 */
#include <gtest/gtest.h>

#include "shell/loopback.h"

namespace kestrine::shell {
namespace {

TEST(Bootstrap, GoesRightAfterTheOpeningHeadTag) {
  struct {
    const char* html;
    const char* before;  // the text that must precede the inserted script
  } cases[] = {
      {"<!doctype html><html><head><title>x</title></head></html>", "<!doctype html><html><head>"},
      {"<html><HEAD lang=\"en\"><meta charset=\"utf-8\"></HEAD>", "<html><HEAD lang=\"en\">"},
      {"<html><header></header><head>\n<title>", "<html><header></header><head>"},
      {"<html><body>no head</body></html>", ""},
      {"", ""},
      {"<head", ""},
  };
  // The length of `before` is the expected offset. Pages without a finished head tag expect 0, the
  // very start, and <header> must not be taken for <head>.
  for (const auto& c : cases) EXPECT_EQ(bootstrap_insert_offset(c.html), std::string_view(c.before).size()) << c.html;
}

}  // namespace
}  // namespace kestrine::shell
