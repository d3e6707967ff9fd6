// Reading a command's managed state, with the one refusal text when it is missing.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace kestrine::shell {

// The managed state of type T. When it is not managed, the request is answered with
// "state `<type>` is not managed; command `<command>` cannot run" and nullptr is given.
template <class T>
std::shared_ptr<T> managed_state(Request& req, std::string_view type) {
  auto state = req.app.state ? req.app.state->template try_get<T>() : nullptr;
  if (!state) {
    req.resolver.reject_text("state `" + std::string(type) + "` is not managed; command `" + req.command +
                             "` cannot run");
  }
  return state;
}

}  // namespace kestrine::shell
