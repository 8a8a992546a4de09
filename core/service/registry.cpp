/*
 * Keeps handlers by name and runs them, turning exceptions into failed results. add() wraps a
 * plain handler so that its return value becomes the reply, which leaves invoke() with the
 * asynchronous form alone. Adding a name again replaces its handler.
 */
#include "core/service/registry.h"

#include <memory>

namespace tomelin::service {

void CommandRegistry::add(const std::string& name, Handler handler) {
  addAsync(name, [handler = std::move(handler)](const Json& args, Reply reply) { reply({true, handler(args), ""}); });
}

void CommandRegistry::addAsync(const std::string& name, AsyncHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_[name] = std::move(handler);
}

bool CommandRegistry::has(const std::string& name) const {
  std::lock_guard lock(mutex_);
  return handlers_.count(name) > 0;
}

std::vector<std::string> CommandRegistry::names() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& [name, h] : handlers_) out.push_back(name);
  return out;
}

void CommandRegistry::invoke(const std::string& name, const Json& args, Reply reply) const {
  AsyncHandler handler;
  {
    std::lock_guard lock(mutex_);
    auto it = handlers_.find(name);
    // Copied so that the handler runs without the lock; one that calls the registry would
    // otherwise wait on a mutex its own thread holds.
    if (it != handlers_.end()) handler = it->second;
  }
  if (!handler) {
    reply({false, nullptr, "Unknown command: " + name});
    return;
  }
  // A handler that throws after answering must not answer twice.
  auto answered = std::make_shared<bool>(false);
  // The flag is shared because a handler may keep the reply past the end of invoke().
  Reply once = [answered, reply](CommandResult r) {
    if (*answered) return;
    *answered = true;
    reply(std::move(r));
  };
  try {
    handler(args, once);
  } catch (const std::exception& e) {
    once({false, nullptr, e.what()});
  } catch (...) {
    once({false, nullptr, "Unexpected failure in " + name});
  }
}

}  // namespace tomelin::service
