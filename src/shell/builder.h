// Assembly of the shell: managed state, plugins in registration order, the
// application's command handler and the set-up hook; then the built Shell that the
// transports deliver requests to.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/context.h"
#include "shell/events.h"
#include "shell/invoke_key.h"
#include "shell/router.h"
#include "shell/runtime.h"
#include "shell/shell.h"

namespace kestrine::shell {

class Shell;

// Runs once when the event loop is ready; an exception stops the program with
// "Failed to setup app: " and its text.
using SetupHook = std::function<void(Shell&)>;

class Shell {
 public:
  const AppContext& context() const { return context_; }
  const InvokeKey& invoke_key() const { return key_; }
  StateRegistry& state() { return state_; }
  Runtime& runtime() { return *runtime_; }
  EventHub& events() { return *events_; }
  const Router& router() const { return router_; }
  AppHandle handle() { return AppHandle{&state_, runtime_.get(), events_.get()}; }

  // Hands a request that already passed the transport's key check to the router,
  // on the main context.
  void dispatch(Request req);

  // Called by the event loop once it is ready: runs the set-up hook once.
  void ready();

  // Replaces the capability check (until then every plugin command is allowed).
  void set_access_check(AccessCheck check) { router_.set_access_check(std::move(check)); }

 private:
  friend class Builder;
  Shell(AppContext context, InvokeKey key);
  AppContext context_;
  InvokeKey key_;
  StateRegistry state_;
  std::unique_ptr<Runtime> runtime_;
  std::unique_ptr<EventHub> events_;
  Router router_;
  SetupHook setup_;
  bool ready_done_ = false;
};

class Builder {
 public:
  explicit Builder(InvokeKey key);

  // Registering a type twice throws "state for type '{}' is already being managed".
  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    shell_->state_.manage<T>(std::move(value));
    return *this;
  }
  Builder& plugin(std::unique_ptr<Plugin> plugin);
  Builder& invoke_handler(CommandHandler handler);
  Builder& setup(SetupHook hook);

  // Takes the context, registers the shell's own plugins ahead of the builder's, then
  // runs every plugin's set-up step in registration order. Throws what a step throws.
  std::unique_ptr<Shell> build(AppContext context);

 private:
  std::unique_ptr<Shell> shell_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

}  // namespace kestrine::shell
