#include "desktop/webkit_window.h"

#include <gtest/gtest.h>

using kestrine::desktop::MicrophoneAllowList;
using kestrine::desktop::origin_of;

TEST(Origins, OfUri) {
  struct Case {
    const char* uri;
    const char* origin;
  } cases[] = {
      {"kestrine-app://localhost/index.html", "kestrine-app://localhost"},
      {"kestrine-app://localhost", "kestrine-app://localhost"},
      {"HTTP://localhost:1422/x?y#z", "http://localhost:1422"},
      {"https://example.com/a", "https://example.com"},
      {"about:blank", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(origin_of(c.uri), c.origin) << c.uri;
}

TEST(Microphone, AllowsAudioOnlyForOwnOrigins) {
  MicrophoneAllowList list{{"kestrine-app://localhost", "http://localhost:1422"}};
  struct Case {
    const char* origin;
    bool audio, video, allowed;
  } cases[] = {
      {"kestrine-app://localhost", true, false, true},
      {"http://localhost:1422", true, false, true},
      {"kestrine-app://localhost", false, true, false},  // camera is never granted
      {"kestrine-app://localhost", true, true, false},
      {"https://example.com", true, false, false},
      {"", true, false, false},
  };
  for (const auto& c : cases) EXPECT_EQ(list.allows(c.origin, c.audio, c.video), c.allowed) << c.origin;
}
