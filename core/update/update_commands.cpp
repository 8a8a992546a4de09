// "update.check" and "update.install": the official copy's updates, run as background jobs. Installing
// reports "update-progress" events ({received, total}; total 0 when the server does not say).
#include <memory>

#include "core/net/http_client.h"
#include "core/service/commands.h"
#include "core/service/core.h"
#include "core/update/updater.h"

namespace tomelin::service {

namespace {

Json offerJson(const update::Release& release, const update::UpdateConfig& config) {
  return Json{{"available", true},       {"version", release.version}, {"currentVersion", config.currentVersion},
              {"date", release.date},    {"notes", release.notes},     {"manifest", release.manifest}};
}

}  // namespace

void registerUpdateCommands(Core& core) {
  auto& c = core.commands();
  // Quitting ends a check or download still under way instead of waiting for it.
  auto http = std::make_shared<net::StoppableHttpClient>(core.clock(), core.background().stoppingFlag());

  // Answers {"available": false, "currentVersion"} or the offer; a failure answers its reason.
  c.addAsync("update.check", [&core, http](const Json& args, Reply reply) {
    const int64_t timeoutMs = argOr<int64_t>(args, "timeoutMs", 30000);
    core.background().run([http, timeoutMs, reply = std::move(reply)] {
      try {
        update::Updater updater(*http, update::builtInUpdateConfig());
        auto release = updater.check(timeoutMs);
        reply({true,
               release ? offerJson(*release, updater.config())
                       : Json{{"available", false}, {"currentVersion", updater.config().currentVersion}},
               ""});
      } catch (const std::exception& e) {
        reply({false, nullptr, e.what()});
      }
    });
  });

  // Reads the manifest again (the offer shown may be old), then downloads, checks and installs it.
  // Answers {"installed": version, "folder"}, or {"installed": null} when nothing newer is offered.
  c.addAsync("update.install", [&core, http](const Json&, Reply reply) {
    core.background().run([&core, http, reply = std::move(reply)] {
      try {
        update::Updater updater(*http, update::builtInUpdateConfig());
        auto release = updater.check();
        if (!release) {
          reply({true, Json{{"installed", nullptr}}, ""});
          return;
        }
        core.events().publish("update-progress", Json{{"received", 0}, {"total", 0}});
        updater.install(*release, [&core](int64_t received, int64_t total) {
          core.events().publish("update-progress", Json{{"received", received}, {"total", total}});
        });
        reply({true, Json{{"installed", release->version}, {"folder", updater.config().installFolder.string()}}, ""});
      } catch (const std::exception& e) {
        reply({false, nullptr, e.what()});
      }
    });
  });
}

}  // namespace tomelin::service
