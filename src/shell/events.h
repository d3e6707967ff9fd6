// Native events to the page. Emitting is allowed from any thread; listeners (the
// transports) are called on the main context, in the order the events were emitted.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace kestrine::shell {

class EventHub final : public Events {
 public:
  // `name` and the payload as compact JSON text.
  using Listener = std::function<void(const std::string& name, const std::string& payload_json)>;

  explicit EventHub(Runtime& runtime) : runtime_(runtime) {}

  void emit(std::string_view name, const Json& payload) override;

  std::uint64_t listen(Listener listener);
  void unlisten(std::uint64_t id);

 private:
  void deliver(const std::string& name, const std::string& payload_json);
  Runtime& runtime_;
  std::mutex mutex_;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, Listener> listeners_;
};

}  // namespace kestrine::shell
