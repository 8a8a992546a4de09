// Sync as the user interface and the command-line tool ask for it: the session's sync manager (started
// after the account binding is checked, stopped at sign-out), its status and change reports as the events
// "sync-status" and "sync-changed", a sync on demand, fetching a book's file from the account (reported as
// "book-download" events: {bookId, state downloading/done/failed, received, total}), removing
// another account's library, and the statistics reset.
#include <iostream>

#include "core/service/commands.h"
#include "core/service/core.h"
#include "core/sync/account.h"
#include "core/sync/stats_reset.h"
#include "core/sync/sync_manager.h"

namespace tomelin::service {

namespace {

constexpr const char* kNotOnDevice =
    "This book’s file isn’t on this device yet. Sign in and connect to the internet, then open it again.";
constexpr const char* kOfflineDownload =
    "This book isn’t on this device yet, and you’re offline. Connect to the internet and open it again to download it.";
constexpr const char* kNoAccount = "You are using Tomelin on this device only. Sign in to keep your library and progress in sync on all your devices.";

class CoreScheduler final : public sync::SyncScheduler {
 public:
  explicit CoreScheduler(Core& core) : core_(core) {}
  void post(Task task) override { core_.loop().post(std::move(task)); }
  uint64_t later(int64_t delayMs, Task task) override { return core_.loop().postDelayed(delayMs, std::move(task)); }
  uint64_t every(int64_t intervalMs, Task task) override { return core_.loop().every(intervalMs, std::move(task)); }
  void cancel(uint64_t id) override { core_.loop().cancel(id); }
  void background(Task job) override { core_.background().run(std::move(job)); }

 private:
  Core& core_;
};

// One blocking run of the engine for the signed-in user `userId`.
sync::SyncReport runFor(Core& core, const std::string& userId) {
  auto session = core.account().session();
  if (!session || session->userId != userId) throw sync::SyncError(sync::ErrorKind::auth, "Not signed in");
  sync::Remote remote(core.account().config(), core.cloudHttp(), session->accessToken, session->userId);
  sync::SyncDeps deps{core.db(), remote, core.clock(), core.dataFolder()};
  return sync::runSync(deps);
}

// The registered manager of this core (at most one), touched on the core thread only.
struct SyncService {
  Core& core;
  CoreScheduler scheduler;
  std::shared_ptr<sync::SyncManager> manager;

  explicit SyncService(Core& c) : core(c), scheduler(c) {}

  void stopManager() {
    if (manager) manager->stop();
    manager.reset();
    core.events().publish("sync-status", Json());
  }

  std::shared_ptr<sync::SyncManager> startManager(const std::string& userId) {
    if (manager) manager->stop();
    Core* c = &core;
    manager = std::make_shared<sync::SyncManager>(scheduler, core.localChange(), core.clock(),
                                                  [c, userId] { return runFor(*c, userId); });
    manager->onStatus([c](const sync::SyncStatus& s) { c->events().publish("sync-status", s.toJson()); });
    manager->onChanged([c](const std::set<std::string>& tables) {
      c->events().publish("sync-changed", Json(std::vector<std::string>(tables.begin(), tables.end())));
    });
    return manager;
  }
};

std::string sessionUser(Core& core) {
  auto session = core.account().storedSession();
  if (!core.account().configured()) throw CommandError(sync::kNotSetUp);
  if (!session) throw CommandError(kNoAccount);
  return session->userId;
}

}  // namespace

void registerSyncCommands(Core& core) {
  auto service = std::make_shared<SyncService>(core);
  auto& c = core.commands();

  // Signing out (here or because the account ended the session) stops the manager; the binding stays.
  core.account().subscribe([service, &core](const std::string& event, const std::optional<sync::Session>&) {
    if (event == "SIGNED_OUT") core.loop().post([service] { service->stopManager(); });
  });

  c.add("sync.status", [service](const Json&) -> Json {
    return service->manager ? service->manager->status().toJson() : Json();
  });

  c.add("sync.binding", [&core](const Json&) -> Json {
    return sync::bindingName(sync::checkBinding(core.db(), sessionUser(core)));
  });

  // Starts the session's sync: binds the local data to the account, registers a manager, answers the
  // status after its first run and then arms the triggers.
  c.addAsync("sync.startSession", [service, &core](const Json&, Reply reply) {
    std::string userId = sessionUser(core);
    if (sync::checkBinding(core.db(), userId) == sync::Binding::different)
      throw CommandError("This device has another account's library");
    sync::bind(core.db(), userId);
    auto manager = service->startManager(userId);
    manager->syncNow([manager, reply](const sync::SyncStatus& status) {
      manager->start();
      reply({true, status.toJson(), ""});
    });
  });

  // One full run outside any manager, answering what went each way per table (the command-line tool's sync).
  c.addAsync("sync.once", [service, &core](const Json&, Reply reply) {
    std::string userId = sessionUser(core);
    if (sync::checkBinding(core.db(), userId) == sync::Binding::different)
      throw CommandError("This device has another account's library");
    if (service->manager) throw CommandError("A sync is already running in this program.");
    sync::bind(core.db(), userId);
    core.background().run([&core, userId, reply] {
      try {
        sync::SyncReport report = runFor(core, userId);
        Json tables = Json::object();
        for (const auto& [name, n] : report.tables)
          tables[name] = Json{{"pushed", n.pushed}, {"pulled", n.pulled}, {"applied", n.applied}, {"skipped", n.skipped}};
        if (!report.changed.empty())
          core.events().publish("sync-changed", Json(std::vector<std::string>(report.changed.begin(), report.changed.end())));
        reply({true, Json{{"tables", tables}, {"skippedFiles", report.skippedFiles}}, ""});
      } catch (const sync::SyncError& e) {
        if (e.kind() == sync::ErrorKind::network) return reply({false, nullptr, sync::kOfflineMessage});
        if (e.kind() == sync::ErrorKind::auth) return reply({false, nullptr, sync::kSignInAgainMessage});
        reply({false, nullptr, std::string("Sync problem: ") + e.what()});
      } catch (const std::exception& e) {
        reply({false, nullptr, std::string("Sync problem: ") + e.what()});
      }
    });
  });

  c.addAsync("sync.now", [service](const Json&, Reply reply) {
    if (!service->manager) return reply({false, nullptr, kNoAccount});
    service->manager->syncNow([reply](const sync::SyncStatus& status) { reply({true, status.toJson(), ""}); });
  });

  // "Remove it and continue": the other account's library leaves this device (its cloud copy stays).
  c.addAsync("sync.removeLocalLibrary", [service, &core](const Json&, Reply reply) {
    service->stopManager();
    core.background().run([&core, reply] {
      try {
        auto paths = core.db().signal().runQuietly([&] { return sync::wipeLocalLibrary(core.db()); });
        for (const auto& p : paths) {
          std::error_code ignored;
          if (!p.empty() && p.find("..") == std::string::npos && p.front() != '/')
            std::filesystem::remove(core.dataFolder() / p, ignored);
        }
        core.events().publish("sync-changed", Json::array({"books", "reading_positions", "pages_read", "reading_time",
                                                           "page_time", "goal_log", "shelves", "highlights",
                                                           "focus_time", "settings"}));
        reply({true, nullptr, ""});
      } catch (const std::exception& e) {
        reply({false, nullptr, e.what()});
      }
    });
  });

  // Makes a book's file available here, downloading it from the account when it is not.
  c.addAsync("sync.fetchBook", [service, &core](const Json& args, Reply reply) {
    std::string bookId = arg<std::string>(args, "bookId");
    auto rows = core.db().select("SELECT file_available FROM books WHERE id = $1", {bookId});
    if (rows.empty() || rows[0]["file_available"] == 1) return reply({true, nullptr, ""});
    if (!service->manager || !core.account().storedSession()) return reply({false, nullptr, kNotOnDevice});
    core.events().publish("book-download", Json{{"bookId", bookId}, {"state", "downloading"}, {"received", 0}, {"total", 0}});
    core.background().run([&core, bookId, reply] {
      try {
        auto session = core.account().session();
        if (!session) throw sync::SyncError(sync::ErrorKind::auth, kNotOnDevice);
        sync::Remote remote(core.account().config(), core.cloudHttp(), session->accessToken, session->userId);
        sync::SyncDeps deps{core.db(), remote, core.clock(), core.dataFolder()};
        // Reported once per whole percent (or per 256 KiB when the length is unknown), not per network read;
        // the nothing-yet step was reported above.
        int64_t reported = 0;
        sync::fetchBookFile(deps, bookId, [&core, &bookId, &reported](int64_t received, int64_t total) {
          int64_t step = total > 0 ? received * 100 / total : received / (256 * 1024);
          if (step == reported) return;
          reported = step;
          core.events().publish("book-download", Json{{"bookId", bookId}, {"state", "downloading"},
                                                      {"received", received}, {"total", total}});
        });
        core.events().publish("book-download", Json{{"bookId", bookId}, {"state", "done"}});
        reply({true, nullptr, ""});
      } catch (const sync::SyncError& e) {
        core.events().publish("book-download", Json{{"bookId", bookId}, {"state", "failed"}});
        reply({false, nullptr, e.kind() == sync::ErrorKind::network ? kOfflineDownload : e.what()});
      } catch (const std::exception& e) {
        core.events().publish("book-download", Json{{"bookId", bookId}, {"state", "failed"}});
        reply({false, nullptr, e.what()});
      }
    });
  });

  // The reset of the Settings screen: this device now, every other device at its next sync.
  c.add("stats.reset", [&core](const Json&) -> Json {
    sync::resetStatistics(core.db(), core.now());
    core.events().publish("sync-changed", Json::array({"pages_read", "reading_time", "page_time", "focus_time", "books",
                                                       "settings"}));
    return nullptr;
  });
}

}  // namespace tomelin::service
