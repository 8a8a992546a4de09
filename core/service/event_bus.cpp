/*
 * Keeps listeners under rising numbers and calls them in order of subscription, on the publishing
 * thread.
 */
#include "core/service/event_bus.h"

#include <vector>

namespace tomelin::service {

std::function<void()> EventBus::subscribe(Listener listener) {
  std::lock_guard lock(mutex_);
  int id = nextId_++;
  listeners_.emplace(id, std::move(listener));
  return [this, id] {
    std::lock_guard lock(mutex_);
    listeners_.erase(id);
  };
}

void EventBus::publish(const std::string& name, const nlohmann::json& data) {
  std::vector<Listener> listeners;
  {
    std::lock_guard lock(mutex_);
    // Copied so that listeners run without the lock and may subscribe or unsubscribe; one removed
    // meanwhile can still get this event.
    for (auto& [id, l] : listeners_) listeners.push_back(l);
  }
  for (auto& l : listeners) l(name, data);
}

}  // namespace tomelin::service
