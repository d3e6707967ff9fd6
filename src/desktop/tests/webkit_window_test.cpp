/*
 * Checks three pieces that need no window: cutting a URI to its origin, deciding a microphone
 * request against a list of origins, and keeping window state in a JSON file. The first two run
 * over tables of cases; the last writes and reads real files in a temporary folder.
 */
#include "desktop/webkit_window.h"

#include <gtest/gtest.h>

using kestrine::desktop::MicrophoneAllowList;
using kestrine::desktop::origin_of;

// The origin ends at the first slash, question mark or hash after "://", and only the scheme is
// lowercased: in the HTTP case the cut falls at index 21 and the first four characters change.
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

// An origin has to equal a list entry exactly, so an empty one is refused too.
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

#include <unistd.h>

#include <filesystem>
#include <fstream>

using kestrine::desktop::read_window_state;
using kestrine::desktop::WindowState;
using kestrine::desktop::write_window_state;

TEST(WindowStateFile, RoundTripKeepsOtherWindowsAndRefusesDamage) {
  auto dir = std::filesystem::temp_directory_path() / ("kestrine-ws-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The config folder does not exist yet; write_window_state creates it.
  std::string file = (dir / "config/.window-state.json").string();

  EXPECT_FALSE(read_window_state(file, "main"));  // first launch: nothing saved

  WindowState main{1400, 900, 30, 40, true, true, false, true};
  WindowState other{300, 200, 0, 0, true, false, true, true};
  write_window_state(file, "other", other);
  // Merges into the file already there, replacing only its own label.
  write_window_state(file, "main", main);
  auto got = read_window_state(file, "main");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->width, 1400);
  EXPECT_EQ(got->height, 900);
  EXPECT_EQ(got->x, 30);
  EXPECT_EQ(got->y, 40);
  EXPECT_TRUE(got->maximized);
  EXPECT_FALSE(got->fullscreen);
  ASSERT_TRUE(read_window_state(file, "other"));
  EXPECT_TRUE(read_window_state(file, "other")->fullscreen);
  EXPECT_FALSE(std::filesystem::exists(file + ".tmp"));

  // Cut off before a value, the text fails to parse and reads as nothing saved.
  std::ofstream(file, std::ios::trunc) << "{\"main\": {\"width\": ";
  EXPECT_FALSE(read_window_state(file, "main"));
  std::filesystem::remove_all(dir);
}
