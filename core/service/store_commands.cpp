/*
 * Binds the SQL, settings and device id commands to the core's stores. The load, execute and
 * select commands compare their database name with store::kDatabaseUrl: a match goes to core.db(),
 * the handle the settings commands use too, and any other name goes to core.sql(). A missing or
 * mistyped argument throws CommandError, which the registry turns into the error answer.
 */
#include "core/service/commands.h"
#include "core/service/core.h"
#include "core/store/ids.h"
#include "core/store/settings.h"

namespace tomelin::service {

void registerStoreCommands(Core& core) {
  auto& c = core.commands();

  c.add("plugin:sql|load", [&core](const Json& args) -> Json {
    std::string url = arg<std::string>(args, "db");
    // The program's own database goes through the shared handle, so its load is the one load.
    if (url == store::kDatabaseUrl) {
      core.db();
      return url;
    }
    return core.sql().load(url);
  });
  c.add("plugin:sql|execute", [&core](const Json& args) -> Json {
    std::string db = arg<std::string>(args, "db");
    std::string query = arg<std::string>(args, "query");
    // Without "values", or with null, the statement runs with an empty parameter list.
    store::Params values = argOr<store::Params>(args, "values", {});
    store::ExecuteResult r =
        db == store::kDatabaseUrl ? core.db().execute(query, values) : core.sql().execute(db, query, values);
    // The answer is a pair by position, rows affected first, so [1, 7] means one row and last
    // insert id 7.
    return Json::array({r.rowsAffected, r.lastInsertId});
  });
  c.add("plugin:sql|select", [&core](const Json& args) -> Json {
    std::string db = arg<std::string>(args, "db");
    std::string query = arg<std::string>(args, "query");
    store::Params values = argOr<store::Params>(args, "values", {});
    return db == store::kDatabaseUrl ? core.db().select(query, values) : core.sql().select(db, query, values);
  });
  c.add("plugin:sql|close", [&core](const Json& args) -> Json {
    core.sql().close(argOr<std::string>(args, "db", ""));
    return true;
  });

  c.add("settings.get", [&core](const Json& args) -> Json {
    auto value = store::getSetting(core.db(), arg<std::string>(args, "key"));
    // A key without a value answers null, not an error, so the caller can tell it from an empty
    // text.
    return value ? Json(*value) : Json(nullptr);
  });
  c.add("settings.put", [&core](const Json& args) -> Json {
    store::putSetting(core.db(), arg<std::string>(args, "key"), arg<std::string>(args, "value"), core.now());
    return true;
  });
  c.add("settings.getBool", [&core](const Json& args) -> Json {
    return store::getBoolSetting(core.db(), arg<std::string>(args, "key"));
  });
  c.add("settings.putBool", [&core](const Json& args) -> Json {
    store::putBoolSetting(core.db(), arg<std::string>(args, "key"), arg<bool>(args, "on"), core.now());
    return true;
  });
  c.add("device.id", [&core](const Json&) -> Json {
    return store::ensureDeviceId(core.db(), store::randomUuid, core.now());
  });
}

}  // namespace tomelin::service
