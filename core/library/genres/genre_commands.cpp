// The genre commands of the user interface: "genres.chooseShelf", "genres.sortLibrary" (progress as the
// event "genres.sort-progress"), "genres.getLookup" and "genres.setLookup". Classifying may wait on Open
// Library, so it runs as a background job and answers from there.
#include <memory>

#include "core/library/formats/book_facts_reader.h"
#include "core/library/formats/book_file.h"
#include "core/library/genres/choose_shelf.h"
#include "core/net/http_client.h"
#include "core/service/commands.h"
#include "core/service/core.h"
#include "core/store/settings.h"

namespace tomelin::service {
namespace {

using library::BookFacts;

// Exceptions pass through to sortLibrary, which then classifies the book from its title and
// author.
BookFacts readStoredFacts(const std::filesystem::path& file) {
  return library::readFactsOnly(library::readBookFile(file), file.filename().string());
}

// Missing text fields become empty strings, and subjects that are not strings are dropped.
// Anything but an object is refused.
BookFacts factsFromJson(const Json& value) {
  if (!value.is_object()) throw CommandError("Invalid argument: facts");
  BookFacts facts;
  facts.title = value.value("title", "");
  facts.author = value.value("author", "");
  facts.description = value.value("description", "");
  facts.sampleText = value.value("sampleText", "");
  if (value.contains("subjects") && value["subjects"].is_array()) {
    for (const auto& s : value["subjects"]) {
      if (s.is_string()) facts.subjects.push_back(s.get<std::string>());
    }
  }
  return facts;
}

}  // namespace

void registerGenreCommands(Core& core) {
  // Shared pointers, because the command handlers and their background jobs still use the client
  // and the flag after this function has returned.
  auto http = std::make_shared<net::StoppableHttpClient>(core.clock(), core.background().stoppingFlag());
  auto sorting = std::make_shared<std::atomic<bool>>(false);
  auto& c = core.commands();

  c.addAsync("genres.chooseShelf", [&core, http](const Json& args, Reply reply) {
    // Parsed before the job is queued, so bad arguments throw to the caller of the command rather
    // than arriving through reply.
    BookFacts facts = factsFromJson(arg<Json>(args, "facts"));
    // Facts are moved into the job because args is only borrowed for the duration of this call.
    core.background().run([&core, http, facts = std::move(facts), reply = std::move(reply)] {
      try {
        auto choice = library::chooseShelf(core.db(), facts, http.get());
        reply({true,
               Json{{"shelf", choice.shelf}, {"genre", choice.genre}, {"baseGenre", choice.baseGenre},
                    {"step", choice.step}},
               ""});
      } catch (const std::exception& e) {
        reply({false, nullptr, e.what()});
      }
    });
  });

  // One sort at a time: a request while one runs is answered {"ignored": true}.
  c.addAsync("genres.sortLibrary", [&core, http, sorting](const Json&, Reply reply) {
    // exchange sets the flag and returns its old value in one step, so of two simultaneous
    // requests just one sees false and goes on.
    if (sorting->exchange(true)) {
      reply({true, Json{{"ignored", true}}, ""});
      return;
    }
    core.background().run([&core, http, sorting, reply = std::move(reply)] {
      CommandResult result;
      try {
        library::SortOptions options;
        options.dataFolder = core.dataFolder();
        options.readFacts = readStoredFacts;
        options.http = http.get();
        options.cancelled = &core.background().stopping();
        options.progress = [&core](int done, int total) {
          core.events().publish("genres.sort-progress", Json{{"done", done}, {"total", total}});
        };
        // Counts hand-placed books too, which sortLibrary skips: a library holding nothing else
        // still gets the "already on the right shelf" message.
        bool anyBook = !core.db().select("SELECT 1 FROM books WHERE deleted_at IS NULL LIMIT 1").empty();
        int moved = library::sortLibrary(core.db(), core.clock(), options);
        // A cancelled sortLibrary returns normally with a partial count. Throwing here keeps the
        // auto-sort version from being recorded for an unfinished sort and turns the answer into a
        // failure; books already moved stay moved.
        if (core.background().stopping()) throw std::runtime_error("the program is closing");
        store::putSetting(core.db(), library::kAutoSortVersionSetting, library::kAutoSortVersion, core.now());
        // A library without books has nothing to report: the first start sorts it quietly.
        Json answer{{"moved", moved}};
        if (anyBook) answer["message"] = library::sortResultMessage(moved);
        result = {true, std::move(answer), ""};
      } catch (const std::exception& e) {
        // Errors from any step above end up here, so the flag is still cleared below and later
        // sorts are not ignored.
        result = {false, nullptr, std::string("Couldn't sort your books (") + e.what() + ")."};
      }
      *sorting = false;
      // The flag is cleared before this answer goes out, so a caller that starts another sort on
      // receiving it is not told "ignored".
      reply(std::move(result));
    });
  });

  c.add("genres.getLookup", [&core](const Json&) -> Json {
    return store::getBoolSetting(core.db(), library::kGenreLookupSetting);
  });
  c.add("genres.setLookup", [&core](const Json& args) -> Json {
    store::putBoolSetting(core.db(), library::kGenreLookupSetting, arg<bool>(args, "on"), core.now());
    return true;
  });
}

}  // namespace tomelin::service
