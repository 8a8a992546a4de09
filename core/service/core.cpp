#include "core/service/core.h"

#include <future>

#include "core/net/http_client.h"
#include "core/service/commands.h"
#include "core/sync/account.h"
#include "core/store/days.h"
#include "core/store/migrations.h"

namespace tomelin::service {

namespace {
constexpr int64_t kOutsideWriteLookMs = 1000;
}  // namespace

Core::Core(CoreConfig config)
    : config_(std::move(config)),
      sql_(config_.dataFolder, {{store::kDatabaseUrl, store::leafnestMigrations()}}),
      store_(sql_),
      loop_(std::make_unique<CoreLoop>()),
      background_(std::make_unique<BackgroundJobs>()) {
  if (!config_.clock) config_.clock = std::make_shared<store::SystemClock>();
  if (!config_.cloud) config_.cloud = sync::loadCloudConfig();
  // Quitting ends a request still waiting for the cloud (a sync, a book's download) instead of waiting for
  // its time limit; the client shares the jobs' stop flag, so it may outlive them.
  cloudHttp_ = std::make_unique<net::StoppableHttpClient>(*config_.clock, background_->stoppingFlag());
  account_ = std::make_unique<sync::Account>(*config_.cloud, *cloudHttp_, *config_.clock, config_.dataFolder);
  unsubscribeAccount_ = account_->subscribe([this](const std::string& event, const std::optional<sync::Session>& session) {
    events_.publish("auth-change", Json{{"event", event}, {"session", session ? session->publicJson() : Json()}});
  });
  unsubscribeLocalChange_ = store_.signal().onLocalChange([this] { events_.publish("local-change"); });
  registerAllCommands(*this);
  loop_->every(kOutsideWriteLookMs, [this] { lookForOutsideWrites(); });
}

Core::~Core() {
  // Quitting ends the jobs' requests at once; the jobs are waited for while the loop still runs what they
  // post back (a task may start a job then: it is waited for too). Only then does the loop stop. Both stay
  // in place, so a job a last task started finds them, and is waited for when the members go.
  background_->stop();
  loop_->stop();
  unsubscribeAccount_();
  unsubscribeLocalChange_();
}

void Core::lookForOutsideWrites() {
  store::StoreHandle* db = store_.loadedStore();
  if (!db) return;
  try {
    if (!outsideWrites_.changed(*db)) return;
    Json tables = Json::array();
    for (const Json& row : db->select("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite%' "
                                      "ORDER BY name"))
      tables.push_back(row["name"]);
    events_.publish("sync-changed", tables);
  } catch (const std::exception&) {
    // The next look tries again; a database that cannot be read shows its failure where it is used.
  }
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
