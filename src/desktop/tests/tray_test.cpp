#include "desktop/tray.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace kestrine::desktop;
namespace shell = kestrine::shell;

namespace {

// Calls are logged in order and also change visible, so a toggle sees the effect of the one
// before; focus leaves visible alone.
struct FakeWindow : WindowControl {
  bool present = true, visible = false;
  std::vector<std::string> calls;
  bool exists() override { return present; }
  bool is_visible() override { return visible; }
  void show() override { calls.push_back("show"); visible = true; }
  void hide() override { calls.push_back("hide"); visible = false; }
  void focus() override { calls.push_back("focus"); }
};

struct FakeHost : TrayHost {
  bool up = false, accept = true, image_ok = true;
  TrayImage image = TrayImage::default_image;
  std::vector<TrayMenuItem> menu;
  bool has_menu = false;
  bool create(TrayImage i, const std::vector<TrayMenuItem>& m, std::string_view) override {
    // A refusal leaves up and has_menu false, which is what update_lang finds when no icon was
    // made.
    if (!accept) return false;
    up = true, image = i, menu = m, has_menu = true;
    return true;
  }
  bool exists() override { return up; }
  bool set_image(TrayImage i) override {
    // Returns before touching image, so a refused swap keeps the old one.
    if (!image_ok) return false;
    image = i;
    return true;
  }
  bool set_menu(const std::vector<TrayMenuItem>* m) override {
    // A null menu clears has_menu but leaves the last items in menu, so has_menu tells whether
    // they still apply.
    has_menu = m != nullptr;
    if (m) menu = *m;
    return true;
  }
};

struct FakeEvents : shell::Events {
  std::vector<std::pair<std::string, std::string>> sent;
  void emit(std::string_view name, const shell::Json& payload) override {
    // Kept as dumped text so tests can compare the exact JSON.
    sent.emplace_back(std::string(name), payload.dump());
  }
};

struct Rig {
  FakeWindow window;
  FakeHost host;
  FakeEvents events;
  std::ostringstream out;
  std::vector<int> exits;
  shell::StateRegistry state;
  // Declared after the members it is given: they are initialised in declaration order, and tray
  // keeps references to them and a callback that appends to exits.
  Tray tray{host, window, events, [this](int code) { exits.push_back(code); }, out};
  Rig() { tray.create(state); }
  // Dereferences without a check, relying on the constructor's create having registered the cell.
  TrayState tray_state() { return state.try_get<TrayStateCell>()->state; }
};

TEST(TrayMenu, SameEnglishMenuForEveryLanguage) {
  auto menu = build_tray_menu("en");
  // The size is asserted, not just expected, because the lines below index into menu.
  ASSERT_EQ(menu.size(), 4u);
  EXPECT_EQ(menu[0].text, "Sub Menu!");
  ASSERT_EQ(menu[0].children.size(), 3u);
  EXPECT_EQ(menu[0].children[0].id, "bf-sep");
  EXPECT_EQ(menu[0].children[1].kind, TrayMenuItem::Kind::separator);
  EXPECT_EQ(menu[0].children[2].text, "After Separator");
  EXPECT_EQ(menu[1].id, "toggle-visibility");
  EXPECT_EQ(menu[1].accelerator, "Ctrl+Shift+T");
  EXPECT_EQ(menu[2].text, "Quit");
  EXPECT_EQ(menu[2].accelerator, "Ctrl+Q");
  EXPECT_EQ(menu[3].text, "Toggle the tray icon");
  for (const char* lang : {"de", "", "fr"}) {
    auto other = build_tray_menu(lang);
    ASSERT_EQ(other.size(), menu.size());
    for (size_t i = 0; i < menu.size(); ++i) EXPECT_EQ(other[i].text, menu[i].text);
  }
}

TEST(TrayHandlers, MenuClicks) {
  // Clicks run in order on a fresh Rig; exits lists the codes passed to the exit callback, which
  // only records them, so the test goes on after quit.
  struct Case {
    std::vector<std::string> clicks;
    bool visible_before;
    std::vector<std::string> window_calls;
    TrayState state_after;
    TrayImage image_after;
    std::vector<int> exits;
  } cases[] = {
      {{"toggle-visibility"}, true, {"hide"}, TrayState::default_image, TrayImage::default_image, {}},
      {{"toggle-visibility", "toggle-visibility"}, true, {"hide", "show"}, TrayState::default_image, TrayImage::default_image, {}},
      {{"toggle-tray-icon"}, true, {}, TrayState::alternate, TrayImage::alternate, {}},
      {{"toggle-tray-icon", "toggle-tray-icon"}, true, {}, TrayState::default_image, TrayImage::default_image, {}},
      {{"bf-sep", "af-sep", "unknown"}, true, {}, TrayState::default_image, TrayImage::default_image, {}},
      {{"quit"}, true, {}, TrayState::default_image, TrayImage::default_image, {0}},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.window.visible = c.visible_before;
    // Two toggle-visibility clicks from a visible window log hide, which clears visible, and
    // therefore show on the second.
    for (const auto& id : c.clicks) rig.tray.on_menu_event(id);
    SCOPED_TRACE(c.clicks.front());
    EXPECT_EQ(rig.window.calls, c.window_calls);
    EXPECT_EQ(rig.tray_state(), c.state_after);
    EXPECT_EQ(rig.host.image, c.image_after);
    EXPECT_EQ(rig.exits, c.exits);
    // Every click is reported first, "quit" included.
    ASSERT_EQ(rig.events.sent.size(), c.clicks.size());
    for (size_t i = 0; i < c.clicks.size(); ++i) {
      EXPECT_EQ(rig.events.sent[i].first, "systemTray");
      EXPECT_EQ(rig.events.sent[i].second, "{\"message\":\"" + c.clicks[i] + "\"}");
    }
    // The item keeps its text while the window is hidden.
    EXPECT_EQ(rig.host.menu[1].text, "Hide Window");
  }
}

TEST(TrayHandlers, StateChangesOnlyWhenTheImageDid) {
  Rig rig;
  // set_image now answers false, so the handler skips the assignment to the state.
  rig.host.image_ok = false;
  rig.tray.on_menu_event("toggle-tray-icon");
  EXPECT_EQ(rig.tray_state(), TrayState::default_image);
}

TEST(TrayHandlers, NoWindowMeansNoEventAndNoToggle) {
  Rig rig;
  rig.window.present = false;
  rig.tray.on_menu_event("toggle-visibility");
  // The printed line sits outside the window check in on_icon_event, so it appears even though the
  // event, show and focus are skipped.
  rig.tray.on_icon_event({TrayMouseEvent::Kind::click, MouseButton::left, true});
  EXPECT_TRUE(rig.events.sent.empty());
  EXPECT_TRUE(rig.window.calls.empty());
  EXPECT_EQ(rig.out.str(), "system tray received a left click\n");
}

TEST(TrayHandlers, IconEvents) {
  struct Case {
    std::vector<TrayMouseEvent> events;
    std::vector<std::string> window_calls;
    // Only a left release emits, so the double click sequence counts two events beside its three
    // printed lines.
    size_t left_click_events;
    std::string out;
  } cases[] = {
      {{{TrayMouseEvent::Kind::click, MouseButton::left, true}}, {"show", "focus"}, 1, "system tray received a left click\n"},
      {{{TrayMouseEvent::Kind::click, MouseButton::left, false}}, {}, 0, ""},
      {{{TrayMouseEvent::Kind::click, MouseButton::right, true}}, {}, 0, "system tray received a right click\n"},
      {{{TrayMouseEvent::Kind::click, MouseButton::middle, true}}, {}, 0, ""},
      {{{TrayMouseEvent::Kind::other, MouseButton::left, true}}, {}, 0, ""},
      // A left double click: two releases and one double-click report.
      {{{TrayMouseEvent::Kind::click, MouseButton::left, true},
        {TrayMouseEvent::Kind::double_click, MouseButton::left, false},
        {TrayMouseEvent::Kind::click, MouseButton::left, true}},
       {"show", "focus", "show", "focus"},
       2,
       "system tray received a left click\nsystem tray received a double click\nsystem tray received a left click\n"},
  };
  for (const auto& c : cases) {
    Rig rig;
    for (const auto& e : c.events) rig.tray.on_icon_event(e);
    EXPECT_EQ(rig.window.calls, c.window_calls);
    EXPECT_EQ(rig.events.sent.size(), c.left_click_events);
    for (const auto& [name, payload] : rig.events.sent) {
      EXPECT_EQ(name, "system-tray");
      EXPECT_EQ(payload, "{\"message\":\"left-click\"}");
    }
    EXPECT_EQ(rig.out.str(), c.out);
  }
}

TEST(TrayHandlers, CreationFailureIsSilentAndStateStillRegistered) {
  FakeWindow window;
  FakeHost host;
  // Has to be set before create, which asks the host for the icon.
  host.accept = false;
  FakeEvents events;
  std::ostringstream out;
  shell::StateRegistry state;
  Tray tray(host, window, events, [](int) {}, out);
  tray.create(state);
  ASSERT_TRUE(state.try_get<TrayStateCell>());
  EXPECT_EQ(state.try_get<TrayStateCell>()->state, TrayState::default_image);
  tray.update_lang("de");  // no tray: nothing to rebuild
  // Still false, so neither create nor update_lang gave the host a menu.
  EXPECT_FALSE(host.has_menu);
}

TEST(TrayHandlers, UpdateLangKeepsTheEnglishMenu) {
  Rig rig;
  for (const char* lang : {"en", "de", ""}) {
    rig.tray.update_lang(lang);
    ASSERT_TRUE(rig.host.has_menu);
    EXPECT_EQ(rig.host.menu[2].text, "Quit");
  }
}

}  // namespace
