// Test builds only: hooks read from the environment when the plugin is set up (a clock
// offset, the undo window, the access hook, allowed folders, a command that ends
// abnormally, fault points that end the process).
#pragma once

#include <memory>

#include "library/clock.h"
#include "library/library_plugin.h"
#include "service.h"

namespace kestrine::libsvc {

// KESTRINE_TEST_CLOCK_OFFSET_MS, KESTRINE_TEST_UNDO_WINDOW_MS, KESTRINE_TEST_LIBRARY_NO_OPEN,
// KESTRINE_TEST_LIBRARY_HOOK: applied before the library opens.
void apply_test_environment(LibraryPluginConfig& config, std::shared_ptr<library::Clock>& clock);
// KESTRINE_TEST_LIBRARY_ALLOWED, KESTRINE_TEST_LIBRARY_PANIC, KESTRINE_TEST_LIBRARY_KILL_AT:
// applied to the opened library's state.
void apply_test_state(LibraryState& state);

}  // namespace kestrine::libsvc
