// The account as the user interface and the command-line tool ask for it. Every call that reaches the
// backend runs as a background job; the answers carry texts for the reader, never tokens.
#include <iostream>

#include "core/service/commands.h"
#include "core/service/core.h"
#include "core/store/settings.h"
#include "core/sync/account.h"

namespace tomelin::service {

namespace {

constexpr const char* kFirstNameSetting = "first_name";

Json storedFirstName(Core& core) {
  auto value = store::getSetting(core.db(), kFirstNameSetting);
  std::string name = value ? sync::normaliseName(*value) : "";
  return name.empty() ? Json() : Json(name);
}

void saveLocalName(Core& core, const std::string& name) {
  store::putSetting(core.db(), kFirstNameSetting, name, core.now());
  core.events().publish("first-name-changed", name.empty() ? Json() : Json(name));
}

// Runs `work` off the core thread and answers with its JSON or its error text.
void inBackground(Core& core, Reply reply, std::function<Json()> work) {
  core.background().run([reply = std::move(reply), work = std::move(work)] {
    try {
      reply({true, work(), ""});
    } catch (const std::exception& e) {
      reply({false, nullptr, e.what()});
    }
  });
}

}  // namespace

void registerAccountCommands(Core& core) {
  auto& c = core.commands();

  c.add("account.status", [&core](const Json&) -> Json {
    auto session = core.account().storedSession();
    return Json{{"configured", core.account().configured()}, {"session", session ? session->publicJson() : Json()}};
  });

  c.addAsync("account.signUp", [&core](const Json& args, Reply reply) {
    std::string email = arg<std::string>(args, "email"), password = arg<std::string>(args, "password");
    std::string name = sync::normaliseName(argOr<std::string>(args, "firstName", ""));
    if (!core.account().configured()) return reply({true, sync::AuthResult{false, sync::kNotSetUp}.toJson(), ""});
    // The name is kept on this device first, so it stays even when the account cannot be made.
    if (!name.empty()) {
      try {
        saveLocalName(core, name);
      } catch (const std::exception& e) {
        std::cerr << "Could not save the name: " << e.what() << "\n";
      }
    }
    inBackground(core, std::move(reply), [&core, email, password, name] {
      return core.account().signUp(email, password, name).toJson();
    });
  });

  c.addAsync("account.signIn", [&core](const Json& args, Reply reply) {
    std::string email = arg<std::string>(args, "email"), password = arg<std::string>(args, "password");
    inBackground(core, std::move(reply), [&core, email, password] { return core.account().signIn(email, password).toJson(); });
  });

  c.addAsync("account.signOut", [&core](const Json&, Reply reply) {
    inBackground(core, std::move(reply), [&core] { return core.account().signOut().toJson(); });
  });

  c.add("account.firstName", [&core](const Json&) -> Json { return storedFirstName(core); });

  // Saves the name here, then in the account's metadata when signed in (a failure there is only logged).
  c.add("account.saveFirstName", [&core](const Json& args) -> Json {
    std::string name = sync::normaliseName(arg<std::string>(args, "name"));
    saveLocalName(core, name);
    if (core.account().storedSession()) {
      core.background().run([&core, name] {
        if (!core.account().saveFirstName(name)) std::cerr << "Could not save the name on the account\n";
      });
    }
    return name.empty() ? Json() : Json(name);
  });

  // After sign-in: the account's name becomes the local one when this device has none.
  c.add("account.adoptFirstName", [&core](const Json&) -> Json {
    try {
      auto session = core.account().storedSession();
      if (!session || !storedFirstName(core).is_null()) return storedFirstName(core);
      Json metadata = session->metadata;
      std::string name = metadata.contains("first_name") && metadata["first_name"].is_string()
                             ? sync::normaliseName(metadata["first_name"].get<std::string>())
                             : "";
      if (!name.empty()) saveLocalName(core, name);
      return storedFirstName(core);
    } catch (const std::exception&) {
      return nullptr;
    }
  });
}

}  // namespace tomelin::service
