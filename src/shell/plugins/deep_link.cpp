/*
 * Keeps the URLs the application was opened with and passes later ones on to the page. Setup picks
 * the launch URLs out of the arguments by scheme; deep_links_received replaces them and emits an
 * event; get_current reads whichever came last. Both sides meet in one DeepLinks object in the
 * managed state, under its mutex.
 */
#include <algorithm>
#include <cctype>
#include <mutex>

#include "shell/plugins/env.h"
#include "shell/plugins/plugins.h"

namespace kestrine::shell {

namespace {

// The application's URLs this run: those of the launch, then the latest handed over.
struct DeepLinks {
  std::mutex mutex;
  // Empty until a URL arrives, which the page sees as null. It never holds an empty list, since
  // both writers skip one.
  std::optional<std::vector<std::string>> current;
};

// The size test comes first, so the colon's index and the compared range lie inside arg. For
// scheme "foo", "FOO:x" matches, while "foo" and "foobar:x" do not.
bool has_scheme(const std::string& arg, const std::vector<std::string>& schemes) {
  for (const auto& s : schemes) {
    // Schemes compare without regard to ASCII case.
    if (arg.size() > s.size() && arg[s.size()] == ':' &&
        std::equal(s.begin(), s.end(), arg.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      return true;
  }
  return false;
}

class DeepLinkPlugin final : public Plugin {
 public:
  explicit DeepLinkPlugin(std::vector<std::string> args) : args_(std::move(args)) {}
  std::string_view name() const override { return "deep-link"; }
  void setup(AppHandle& app) override {
    auto links = std::make_shared<DeepLinks>();
    auto env = plugin_env(app);
    std::vector<std::string> urls;
    if (env && env->context) urls = deep_link_urls(*env->context, args_);
    if (!urls.empty()) links->current = std::move(urls);
    app.state->manage(links);
  }
  bool invoke(Request& req) override {
    if (req.command != "get_current") return false;
    auto links = req.app.state ? req.app.state->try_get<DeepLinks>() : nullptr;
    Json answer = nullptr;
    if (links) {
      std::lock_guard lock(links->mutex);
      // Copied under the lock, so the answer is sent after the lock is released.
      if (links->current) answer = *links->current;
    }
    req.resolver.resolve(answer);
    return true;
  }

 private:
  std::vector<std::string> args_;
};

}  // namespace

std::unique_ptr<Plugin> make_deep_link_plugin(std::vector<std::string> args) {
  return std::make_unique<DeepLinkPlugin>(std::move(args));
}

std::vector<std::string> deep_link_urls(const AppContext& context, const std::vector<std::string>& args) {
  std::vector<std::string> urls;
  for (const auto& a : args) {
    if (has_scheme(a, context.deep_link_schemes)) urls.push_back(a);
  }
  return urls;
}

// Stores the URLs before emitting, so a page that calls get_current on the event finds the new
// ones. The lock ends before the emit, so a listener may take it. The list is taken as given;
// scheme matching is done in deep_link_urls.
void deep_links_received(const AppHandle& app, const std::vector<std::string>& urls) {
  if (urls.empty()) return;
  if (auto links = app.state ? app.state->try_get<DeepLinks>() : nullptr) {
    std::lock_guard lock(links->mutex);
    links->current = urls;
  }
  if (app.events) app.events->emit("deep-link://new-url", Json(urls));
}

}  // namespace kestrine::shell
