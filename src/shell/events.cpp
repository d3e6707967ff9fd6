/*
 * Carries events to listeners: emit queues the name and serialized payload for the main context,
 * where deliver calls a copy of the list.
 */
#include "shell/events.h"

#include <vector>

namespace kestrine::shell {

void EventHub::emit(std::string_view name, const Json& payload) {
  // Both are copied into the callback, since the caller's may be gone when it runs.
  runtime_.run_on_main([this, name = std::string(name), text = payload.dump()] { deliver(name, text); });
}

std::uint64_t EventHub::listen(Listener listener) {
  std::lock_guard lock(mutex_);
  std::uint64_t id = next_id_++;
  listeners_.emplace(id, std::move(listener));
  return id;
}

void EventHub::unlisten(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  listeners_.erase(id);
}

void EventHub::deliver(const std::string& name, const std::string& payload_json) {
  // Copy first: a listener may unlisten itself (a closed stream) while being called.
  std::vector<Listener> current;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, l] : listeners_) current.push_back(l);
  }
  // Called unlocked, because listen and unlisten take the same mutex.
  for (auto& l : current) l(name, payload_json);
}

}  // namespace kestrine::shell
