// Named commands the user interface calls ("library.import", "plugin:sql|select", …): JSON in, JSON out or
// a plain error text. Handlers run on the core's thread; a handler that finishes later answers through Reply.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tomelin::service {

using Json = nlohmann::json;

// The one exception type that carries a text meant for the reader; any other exception's what() is
// passed on as the error text as well.
class CommandError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct CommandResult {
  bool ok = false;
  Json value;         // the answer when ok
  std::string error;  // the error text otherwise
};

using Reply = std::function<void(CommandResult)>;
using Handler = std::function<Json(const Json& args)>;
using AsyncHandler = std::function<void(const Json& args, Reply reply)>;

class CommandRegistry {
 public:
  void add(const std::string& name, Handler handler);
  void addAsync(const std::string& name, AsyncHandler handler);
  bool has(const std::string& name) const;
  std::vector<std::string> names() const;

  // Runs the command and answers exactly once, with the error text for unknown names and exceptions.
  void invoke(const std::string& name, const Json& args, Reply reply) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, AsyncHandler> handlers_;
};

// Reads a required argument, failing with a clear text when it is missing or of the wrong type.
template <typename T>
T arg(const Json& args, const char* name) {
  if (!args.is_object() || !args.contains(name)) throw CommandError(std::string("Missing argument: ") + name);
  try {
    return args.at(name).get<T>();
  } catch (const nlohmann::json::exception&) {
    throw CommandError(std::string("Invalid argument: ") + name);
  }
}

template <typename T>
T argOr(const Json& args, const char* name, T fallback) {
  if (!args.is_object() || !args.contains(name) || args.at(name).is_null()) return fallback;
  return arg<T>(args, name);
}

}  // namespace tomelin::service
