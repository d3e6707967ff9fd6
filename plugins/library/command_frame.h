// The command frame every library command runs in: argument readers (the shell's
// argument error on failure), the access hook, the open guard, work on the blocking pool
// under the library mutex, and the reply or the {code, message} error.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "library/errors.h"
#include "library/kinds_names.h"
#include "readers.h"
#include "service.h"
#include "shell/shell.h"

namespace kestrine::libsvc {

struct Call {
  shell::Request req;
  std::shared_ptr<LibraryState> state;
};

namespace frame {

void reply_error(Call& c, const LibraryError& e);
void reply_arg_error(Call& c, const std::string& text);

// Numbers the bodies run by the frame, for the text of one that ends abnormally.
std::uint64_t next_task_id();

// Runs `fn()` under the library mutex (held by the caller): a library broken by an earlier
// body refuses it, and a body that throws breaks the library for the run. Returns the
// error to answer with, or nothing when `fn` ran to its end.
template <class Fn>
std::optional<LibraryError> run_guarded(SharedLibrary& shared, const LibraryState* state, const std::string& command,
                                        Fn&& fn) {
  const std::uint64_t task_id = next_task_id();
  if (shared.broken) return LibraryError::corrupt(std::string(kBrokenLibraryText));
  try {
#ifdef KESTRINE_TEST_HOOKS
    if (state && !state->test.panic_command.empty() && state->test.panic_command == command)
      throw std::runtime_error("test hook: the work of " + command + " ended abnormally");
#else
    (void)state;
    (void)command;
#endif
    fn();
    return std::nullopt;
  } catch (const std::exception& e) {
    shared.broken = true;
    return LibraryError::io_text("task " + std::to_string(task_id) + " panicked with message \"" + e.what() + "\"");
  } catch (...) {
    shared.broken = true;
    return LibraryError::io_text("task " + std::to_string(task_id) + " panicked");
  }
}

// Runs `body(Library&)` on the blocking pool under the library mutex and hands its result
// (a Result<T>) to `done` on a worker. A body that throws breaks the library for the run.
template <class T, class Body, class Done>
void run_locked(shell::Runtime* runtime, std::shared_ptr<SharedLibrary> shared, const LibraryState* state,
                std::string command, Body body, Done done) {
  runtime->spawn_blocking([shared = std::move(shared), body = std::move(body), done = std::move(done), runtime, state,
                           command = std::move(command)]() mutable {
    std::optional<Result<T>> out;
    {
      std::lock_guard lock(shared->mutex);
      if (auto e = run_guarded(*shared, state, command, [&] { out.emplace(body(*shared->library)); })) out.emplace(*e);
    }
    shared.reset();
    runtime->spawn([out = std::move(*out), done = std::move(done)]() mutable { done(std::move(out)); });
  });
}

// Group commit. The request joins `queue`; unless a task for the queue is already waiting,
// one is started on the blocking pool. It takes `lock` (the library mutex, unless the
// batch touches nothing that mutex guards) and runs every request queued by then as one
// batch (`batch(Library&, std::vector<In>&)` gives one Result<Out> per request, in order),
// so requests that arrive while a batch runs share the next one. Each request is answered
// only after its batch has returned, that is after the flushes that cover its writes.
template <class In, class Out, class Batch, class Done>
void run_batched(shell::Runtime* runtime, std::shared_ptr<SharedLibrary> shared, BatchQueue<In, Out> SharedLibrary::*queue,
                 std::mutex SharedLibrary::*lock, const LibraryState* state, std::string command, In in, Batch batch,
                 Done done) {
  if (!((*shared).*queue).add({std::move(in), std::move(done)})) return;  // the waiting task takes it
  runtime->spawn_blocking([shared = std::move(shared), queue, lock, batch = std::move(batch), runtime, state,
                           command = std::move(command)]() mutable {
    std::vector<typename BatchQueue<In, Out>::Item> items;
    std::vector<Result<Out>> outs;
    {
      std::lock_guard held((*shared).*lock);
      items = ((*shared).*queue).take();
      if (items.empty()) return;
      std::vector<In> ins;
      ins.reserve(items.size());
      for (auto& it : items) ins.push_back(std::move(it.in));
      if (auto e = run_guarded(*shared, state, command, [&] { outs = batch(*shared->library, ins); })) {
        outs.clear();
        for (std::size_t i = 0; i < items.size(); ++i) outs.emplace_back(*e);
      }
    }
    shared.reset();
    for (std::size_t i = 0; i < items.size(); ++i) {
      runtime->spawn([out = std::move(outs[i]), done = std::move(items[i].done)]() mutable { done(std::move(out)); });
    }
  });
}

// The access hook and the open guard. On failure the call has been answered with the
// error (false / nullptr).
bool pass_hook(Call& c, LibraryAccess access);
std::shared_ptr<SharedLibrary> pass_open_guard(Call& c);

// Work and reply on an opened library (`write` turns the body's value into the Reply,
// outside the mutex).
template <class T, class Body, class Write>
void run_work(Call&& call, std::shared_ptr<SharedLibrary> shared, Body body, Write write) {
  auto c = std::make_shared<Call>(std::move(call));
  shell::Runtime* rt = c->req.app.runtime;
  const LibraryState* st = c->state.get();
  std::string command = c->req.command;
  run_locked<T>(rt, std::move(shared), st, std::move(command), std::move(body),
                [c, write = std::move(write)](Result<T> r) mutable {
                  if (!r.ok()) return reply_error(*c, r.error());
                  c->req.resolver.respond(write(r.value()));
                });
}

// Work of a batched command and its reply on an opened library (see run_batched).
template <class In, class Out, class Batch, class Write>
void run_batched_work(Call&& call, std::shared_ptr<SharedLibrary> shared, BatchQueue<In, Out> SharedLibrary::*queue,
                      std::mutex SharedLibrary::*lock, In in, Batch batch, Write write) {
  auto c = std::make_shared<Call>(std::move(call));
  shell::Runtime* rt = c->req.app.runtime;
  const LibraryState* st = c->state.get();
  std::string command = c->req.command;
  run_batched<In, Out>(rt, std::move(shared), queue, lock, st, std::move(command), std::move(in), std::move(batch),
                       [c, write = std::move(write)](Result<Out> r) mutable {
                         if (!r.ok()) return reply_error(*c, r.error());
                         c->req.resolver.respond(write(r.value()));
                       });
}

// Open guard, work, reply.
template <class T, class Body, class Write>
void work(Call&& call, Body body, Write write) {
  auto shared = pass_open_guard(call);
  if (!shared) return;
  run_work<T>(std::move(call), std::move(shared), std::move(body), std::move(write));
}

// The common case: hook, open guard, work, reply.
template <class T, class Body, class Write>
void guarded(Call&& c, LibraryAccess access, Body body, Write write) {
  if (!pass_hook(c, access)) return;
  work<T>(std::move(c), std::move(body), std::move(write));
}

// --- argument readers: nullopt / nullptr when the call has been answered ---

std::optional<std::string> arg_text(Call& c, std::string_view key);
std::optional<bool> arg_flag(Call& c, std::string_view key);
std::optional<std::uint64_t> arg_count(Call& c, std::string_view key);
std::optional<std::vector<std::string>> arg_texts(Call& c, std::string_view key);
// A value for a record reader.
const Json* arg_json(Call& c, std::string_view key);
// An optional value: absent and null both give nullptr without an error.
const Json* arg_optional(const Call& c, std::string_view key);
// An optional text: absent or null is none; another type fails.
std::optional<std::optional<std::string>> arg_optional_text(Call& c, std::string_view key);
// "onNameClash": absent or null means not given.
std::optional<std::optional<library::NameClash>> arg_name_clash(Call& c);

// A record argument read by `reader`; the reader's text becomes the shell's argument error.
// A record reader is given the keys repeated in the request's text.
template <class T, class Reader>
std::optional<T> arg_record(Call& c, std::string_view key, Reader reader) {
  const Json* v = arg_json(c, key);
  if (!v) return std::nullopt;
  Read<T> r = [&]() -> Read<T> {
    if constexpr (std::is_invocable_v<Reader, const Json&, const common::RepeatedKeys&>) {
      return reader(*v, common::RepeatedKeys(c.req.args, c.req.json_body));
    } else {
      return reader(*v);
    }
  }();
  if (r.index() == 1) {
    reply_arg_error(c, shell::invalid_args(key, c.req.command, std::get<1>(r).text));
    return std::nullopt;
  }
  return std::move(std::get<0>(r));
}

}  // namespace frame
}  // namespace kestrine::libsvc
