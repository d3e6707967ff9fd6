// The command frame as the bin and Save a Copy commands use it: hook, open guard, work on
// the blocking pool under the library mutex, reply on a worker.
#pragma once

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>

#include "bin_commands.h"
#include "library/errors.h"
#include "library/json_writer.h"
#include "service.h"

namespace kestrine::libsvc::bin {

namespace lib = kestrine::library;
using shell::Reply;

inline std::atomic<std::uint64_t> g_bin_task_ids{1};

inline void reply_error(BinCall& c, const LibraryError& e) {
  c.req.resolver.respond(Reply::error_raw(serialize_library_error(e)));
}
inline void reply_arg_error(BinCall& c, const std::string& text) { c.req.resolver.respond(Reply::error_text(text)); }

inline std::string json_string(std::string_view s) {
  std::string out;
  lib::append_json_string(out, s);
  return out;
}

// Runs `body(Library&)` on the blocking pool under the library mutex and hands its result
// (a Result<T>) to `done` on a worker. A body that throws breaks the library for the run.
template <class T, class Body, class Done>
void run_locked(shell::Runtime* runtime, std::shared_ptr<SharedLibrary> shared, const LibraryState* state,
                std::string command, Body body, Done done) {
  runtime->spawn_blocking([shared = std::move(shared), body = std::move(body), done = std::move(done), runtime, state,
                           command = std::move(command)]() mutable {
    const std::uint64_t task_id = g_bin_task_ids.fetch_add(1);
    std::optional<Result<T>> out;
    {
      std::lock_guard lock(shared->mutex);
      if (shared->broken) {
        out.emplace(LibraryError::corrupt(std::string(kBrokenLibraryText)));
      } else {
        try {
#ifdef KESTRINE_TEST_HOOKS
          if (state && !state->test.panic_command.empty() && state->test.panic_command == command)
            throw std::runtime_error("test hook: the work of " + command + " ended abnormally");
#else
          (void)state;
#endif
          out.emplace(body(*shared->library));
        } catch (const std::exception& e) {
          shared->broken = true;
          out.emplace(LibraryError::io_text("task " + std::to_string(task_id) + " panicked with message \"" +
                                            e.what() + "\""));
        } catch (...) {
          shared->broken = true;
          out.emplace(LibraryError::io_text("task " + std::to_string(task_id) + " panicked"));
        }
      }
    }
    shared.reset();
    runtime->spawn([out = std::move(*out), done = std::move(done)]() mutable { done(std::move(out)); });
  });
}

inline bool pass_hook(BinCall& c, LibraryAccess access) {
  if (auto st = check_access(c.state->access_hook, access); !st) {
    reply_error(c, st.error());
    return false;
  }
  return true;
}

inline std::shared_ptr<SharedLibrary> pass_open_guard(BinCall& c) {
  auto opened = opened_library(*c.state);
  if (!opened) {
    reply_error(c, opened.error());
    return nullptr;
  }
  return std::move(opened).value();
}

// Open guard, work, reply (`write` turns the value into a Reply).
template <class T, class Body, class Write>
void work(BinCall&& call, Body body, Write write) {
  auto shared = pass_open_guard(call);
  if (!shared) return;
  auto c = std::make_shared<BinCall>(std::move(call));
  shell::Runtime* rt = c->req.app.runtime;
  const LibraryState* st = c->state.get();
  std::string command = c->req.command;
  run_locked<T>(rt, std::move(shared), st, std::move(command), std::move(body),
                [c, write = std::move(write)](Result<T> r) mutable {
                  if (!r.ok()) return reply_error(*c, r.error());
                  c->req.resolver.respond(write(r.value()));
                });
}

template <class T, class Body, class Write>
void guarded(BinCall&& c, LibraryAccess access, Body body, Write write) {
  if (!pass_hook(c, access)) return;
  work<T>(std::move(c), std::move(body), std::move(write));
}

}  // namespace kestrine::libsvc::bin
