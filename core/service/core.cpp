#include "core/service/core.h"

#include <future>

#include "core/service/commands.h"
#include "core/store/days.h"
#include "core/store/migrations.h"

namespace tomelin::service {

Core::Core(CoreConfig config)
    : config_(std::move(config)),
      sql_(config_.dataFolder, {{store::kDatabaseUrl, store::leafnestMigrations()}}),
      store_(sql_),
      loop_(std::make_unique<CoreLoop>()),
      background_(std::make_unique<BackgroundJobs>()) {
  if (!config_.clock) config_.clock = std::make_shared<store::SystemClock>();
  unsubscribeLocalChange_ = store_.signal().onLocalChange([this] { events_.publish("local-change"); });
  registerAllCommands(*this);
}

Core::~Core() {
  background_.reset();
  loop_.reset();
  unsubscribeLocalChange_();
}

std::string Core::now() const { return store::isoFromMs(config_.clock->nowMs()); }

void Core::invoke(const std::string& name, Json args, Reply reply) {
  loop_->post([this, name, args = std::move(args), reply = std::move(reply)] { commands_.invoke(name, args, reply); });
}

CommandResult Core::invokeAndWait(const std::string& name, Json args) {
  auto promise = std::make_shared<std::promise<CommandResult>>();
  auto future = promise->get_future();
  invoke(name, std::move(args), [promise](CommandResult r) { promise->set_value(std::move(r)); });
  return future.get();
}

}  // namespace tomelin::service
