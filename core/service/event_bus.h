// Events from the core to the user interface: a name and a JSON value ("local-change", "import-progress", …).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace tomelin::service {

class EventBus {
 public:
  using Listener = std::function<void(const std::string& name, const nlohmann::json& data)>;

  std::function<void()> subscribe(Listener listener);  // answers the unsubscribe function
  void publish(const std::string& name, const nlohmann::json& data = nullptr);

 private:
  std::mutex mutex_;
  std::map<int, Listener> listeners_;
  int nextId_ = 0;
};

}  // namespace tomelin::service
