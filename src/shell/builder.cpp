/*
 * Puts a shell together and passes requests on to its router. The builder fills a shell it owns,
 * and build hands that shell over, so a builder serves for one build only.
 */
#include "shell/builder.h"

#include "shell/plugins/plugins.h"

namespace kestrine::shell {

Shell::Shell(AppContext context, InvokeKey key)
    : context_(std::move(context)),
      key_(std::move(key)),
      runtime_(std::make_unique<AsioRuntime>()),
      events_(std::make_unique<EventHub>(*runtime_)) {}

void Shell::dispatch(Request req) {
  req.app = handle();
  router_.dispatch(std::move(req));
}

void Shell::ready() {
  if (ready_done_) return;
  // Set before the hook runs, so a nested call, or one after the hook has thrown, doesn't run it
  // again.
  ready_done_ = true;
  if (setup_) setup_(*this);
}

Builder::Builder(InvokeKey key) : shell_(new Shell(AppContext{}, std::move(key))) {}

Builder& Builder::plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  shell_->router_.set_command_handler(std::move(handler));
  return *this;
}

Builder& Builder::setup(SetupHook hook) {
  shell_->setup_ = std::move(hook);
  return *this;
}

std::unique_ptr<Shell> Builder::build(AppContext context) {
  Shell& s = *shell_;
  s.context_ = std::move(context);
  for (auto& p : core_plugins(s.context_)) s.router_.add_plugin(std::move(p));
  for (auto& p : plugins_) s.router_.add_plugin(std::move(p));
  plugins_.clear();
  AppHandle app = s.handle();
  // Set-up starts only after the last plugin is registered.
  for (const auto& p : s.router_.plugins()) p->setup(app);
  return std::move(shell_);
}

}  // namespace kestrine::shell
