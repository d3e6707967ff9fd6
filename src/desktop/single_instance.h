// One running copy per user: a lock in a private per-user folder decides which copy
// runs; a later copy hands its arguments and working folder over a Unix socket and ends.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

typedef struct _GMainContext GMainContext;

namespace kestrine::desktop {

struct HandOver {
  std::vector<std::string> args;  // program path first, then the arguments
  std::string cwd;                // empty when unreadable
};

// The message a later launch sends, and its reading by the running copy: nothing for
// text that is not a hand-over (bad JSON, nesting past the shell's limit, wrong fields).
std::string hand_over_message(const HandOver& h);
std::optional<HandOver> parse_hand_over(std::string_view text);

class SingleInstance {
 public:
  enum class Role { primary, handed_over };

  // Becomes the running copy (Role::primary, `out` set), or hands `self` to the running
  // copy (Role::handed_over). Throws std::runtime_error when neither is possible.
  // `folder` is the per-user runtime folder for the application (created 0700).
  static Role acquire(const std::string& folder, const HandOver& self, std::unique_ptr<SingleInstance>* out);

  // Becomes the running copy when no other copy holds the lock (true, `out` set);
  // false when one does. Throws std::runtime_error when the folder or lock is unusable.
  static bool try_acquire(const std::string& folder, std::unique_ptr<SingleInstance>* out);

  // The folder for `identifier`: $XDG_RUNTIME_DIR/<identifier>, else
  // /tmp/<identifier>-<uid>-<hash of $HOME>.
  static std::string default_folder(const std::string& identifier);

  // Accepts hand-overs on `context`; `on_hand_over` runs there, once per later launch,
  // in arrival order.
  void listen(GMainContext* context, std::function<void(HandOver)> on_hand_over);

  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  struct Impl;

 private:
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrine::desktop
