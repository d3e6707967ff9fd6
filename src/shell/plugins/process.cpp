/*
 * Ends or replaces the running program on request. An "exit" command is answered first and the
 * process ends later from an idle callback, while "restart" rereads the arguments from /proc and
 * execs the same binary in place. A successful restart therefore sends no reply; an answer to it
 * means failure.
 */
#include <glib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "shell/plugins/env.h"
#include "shell/plugins/plugins.h"

namespace kestrine::shell {

namespace {

// This process's own arguments, as it was started.
std::vector<std::string> own_arguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < all.size()) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    out.push_back(all.substr(start, end - start));
    // Steps past the NUL, so an empty argument between two NULs is kept as an empty string.
    start = end + 1;
  }
  return out;
}

class ProcessPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "process"; }
  bool invoke(Request& req) override {
    if (req.command == "exit") {
      std::int32_t code = 0;
      if (req.args.contains("code")) {
        std::string error;
        auto c = arg_i32(req, "code", error);
        if (!c) {
          req.resolver.reject_text(error);
          return true;
        }
        code = *c;
      }
      req.resolver.resolve(Json(nullptr));
      // Leave once the reply has had its turn on the main context; nothing is torn down
      // in order (tasks may still hold the runtime).
      g_idle_add_full(
          G_PRIORITY_LOW,
          [](gpointer data) -> gboolean {
            // _Exit runs no atexit handlers or destructors and flushes no stdio, hence the flush
            // just before it.
            std::fflush(nullptr);
            std::_Exit(int(reinterpret_cast<std::intptr_t>(data)));
          },
          reinterpret_cast<gpointer>(std::intptr_t(code)), nullptr);
    } else if (req.command == "restart") {
      std::vector<std::string> args = own_arguments();
      if (args.empty()) {
        req.resolver.reject_text("cannot restart: the program's arguments are unknown");
        return true;
      }
      std::vector<char*> argv;
      // These pointers borrow from `args`, which must stay unchanged until execv; the null entry
      // ends the list.
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      std::fflush(nullptr);
      ::execv("/proc/self/exe", argv.data());
      // Reached only when execv failed, since success never returns.
      req.resolver.reject_text("cannot restart: " + os_error(errno));
    } else {
      return false;
    }
    return true;
  }
};

}  // namespace

std::unique_ptr<Plugin> make_process_plugin() { return std::make_unique<ProcessPlugin>(); }

}  // namespace kestrine::shell
