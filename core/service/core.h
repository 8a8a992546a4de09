// The application context: the data folder, the clock, the SQL service and shared store handle, the
// command registry, the event bus and the core thread. The desktop program, browser mode and the
// command-line tool each build one and talk to it only through commands and events.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "core/service/background_jobs.h"
#include "core/service/core_loop.h"
#include "core/service/event_bus.h"
#include "core/service/registry.h"
#include "core/store/clock.h"
#include "core/store/store.h"
#include "core/sync/cloud_config.h"

namespace tomelin::net {
class HttpClient;
}
namespace tomelin::sync {
class Account;
}

namespace tomelin::service {

struct CoreConfig {
  std::filesystem::path dataFolder;       // the application data folder
  std::shared_ptr<store::Clock> clock;    // the system clock when empty
  std::optional<sync::CloudConfig> cloud = std::nullopt;  // the build settings (sync::loadCloudConfig) when empty
};

class Core {
 public:
  explicit Core(CoreConfig config);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  const std::filesystem::path& dataFolder() const { return config_.dataFolder; }
  store::Clock& clock() { return *config_.clock; }
  store::SqlService& sql() { return sql_; }
  // The shared handle; throws the load's error text when the database could not be loaded.
  store::StoreHandle& db() { return store_.getStore(); }
  store::LocalChangeSignal& localChange() { return store_.signal(); }
  CommandRegistry& commands() { return commands_; }
  EventBus& events() { return events_; }
  CoreLoop& loop() { return *loop_; }
  // The reader's account on the cloud backend (its calls block: use them from background jobs).
  sync::Account& account() { return *account_; }
  // Requests to the cloud and the catalogue; they end as "cancelled" once the program quits.
  net::HttpClient& cloudHttp() { return *cloudHttp_; }
  // Blocking work; a job answers on the core thread with loop().post(…).
  BackgroundJobs& background() { return *background_; }

  std::string now() const;  // the clock's time as ISO text

  // Runs a command on the core thread; the reply comes from that thread.
  void invoke(const std::string& name, Json args, Reply reply);
  // Blocks the calling thread (never the core thread) until the command answers.
  CommandResult invokeAndWait(const std::string& name, Json args);

  // Another process committed to the database since the last look (the core looks once a second):
  // announces every table as "sync-changed", so screens reload as after a sync run. Core thread only.
  void lookForOutsideWrites();

 private:
  CoreConfig config_;
  store::SqlService sql_;
  store::Store store_;
  CommandRegistry commands_;
  EventBus events_;
  std::function<void()> unsubscribeLocalChange_;
  std::unique_ptr<net::HttpClient> cloudHttp_;
  std::unique_ptr<sync::Account> account_;
  std::function<void()> unsubscribeAccount_;
  store::OutsideWriteWatch outsideWrites_;
  // Both stopped in the destructor, the jobs first; they go before everything their tasks use, the jobs
  // (which may still post to the loop) before the loop.
  std::unique_ptr<CoreLoop> loop_;
  std::unique_ptr<BackgroundJobs> background_;
};

}  // namespace tomelin::service
