// The application's own commands: every IPC request that does not address a plugin.
#pragma once

#include <string_view>

#include "shell/shell.h"

namespace kestrine::app {

// Runs one command: answers the request, or hands it to a task that will.
using AppHandler = void (*)(shell::Request& req);

// The handler of a command name (exact, case-sensitive), or nullptr.
AppHandler find_app_command(std::string_view name);
// How many commands there are.
std::size_t app_command_count();

// True when `req.command` is one of the commands: the request has been answered
// (inline commands) or will be by a task. False leaves the request unanswered.
bool invoke_app_command(shell::Request& req);

}  // namespace kestrine::app
