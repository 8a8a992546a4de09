#include "core/library/import/import_commands.h"

#include "core/library/formats/book_facts_reader.h"
#include "core/library/formats/book_file.h"
#include "core/library/genres/choose_shelf.h"
#include "core/library/import/title_repair.h"
#include "core/service/core.h"
#include "core/store/days.h"
#include "core/store/queries.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace tomelin::library {

using service::Json;

namespace {

BookFacts readStoredFacts(const std::filesystem::path& file) {
  return readFactsOnly(readBookFile(file), file.filename().string());
}

// For end-to-end tests only: while the file named by TOMELIN_TEST_IMPORT_GATE exists (at most a minute),
// each file of a batch waits before it is added, so a test can see a batch in the middle and stop it.
void waitAtTestGate() {
  const char* gate = std::getenv("TOMELIN_TEST_IMPORT_GATE");
  if (!gate || !*gate) return;
  for (int tries = 0; tries < 3000 && std::filesystem::exists(gate); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace

Json toJson(const BookImportResult& r) {
  Json out = {{"status", r.status}, {"fileName", r.fileName}};
  if (r.title) out["title"] = *r.title;
  if (r.bookId) out["bookId"] = *r.bookId;
  if (r.message) out["message"] = *r.message;
  return out;
}

Json toJson(const ImportNotice& n) {
  Json out = {{"added", n.added}, {"notes", n.notes}};
  if (n.message) out["message"] = *n.message;
  return out;
}

ImportBatchResult importBatch(service::Core& core, const std::vector<std::string>& paths,
                              const BatchProgress& progress, const std::atomic<bool>& stop, size_t notSent) {
  ImportBatchResult batch;
  progress("Finding", 0, 0, std::nullopt);
  // Copies an interrupted import left in "books" go before new ones are added.
  removeOrphanCopies(core.db(), core.dataFolder());
  std::vector<std::string> files = collectBookFiles(paths, listDirectoryOnDisk);
  if (files.empty()) {
    batch.notice.notes.push_back(notSent > 0 ? stoppedNote(notSent) : kNothingFoundNote);
    return batch;
  }
  net::CurlHttpClient http(core.clock());
  ImportContext ctx{core.db(), core.dataFolder(), core.clock(), readBookFacts,
                    [&](const BookFacts& facts) { return chooseShelf(core.db(), facts, &http).shelf; }};
  batch.results = importBookFiles(
      ctx, files,
      [&](size_t done, size_t total, const std::optional<std::string>& current) {
        progress("Adding", done, total, current);
        if (current) waitAtTestGate();
      },
      [&] { return stop.load() || core.background().stopping().load(); });
  batch.notice = summarizeImport(batch.results);
  size_t notAdded = files.size() - batch.results.size() + notSent;
  if (notAdded > 0) batch.notice.notes.insert(batch.notice.notes.begin(), stoppedNote(notAdded));
  return batch;
}

}  // namespace tomelin::library

namespace tomelin::service {

using namespace tomelin::library;

void registerImportCommands(Core& core) {
  auto& c = core.commands();
  // One batch at a time; the stop flag is read between files.
  struct BatchState {
    std::atomic<bool> running{false};
    std::atomic<bool> stop{false};
  };
  auto state = std::make_shared<BatchState>();

  c.add("library.list", [&core](const Json&) -> Json { return libraryList(core.db()); });

  c.addAsync("library.import", [&core, state](const Json& args, service::Reply reply) {
    auto paths = service::arg<std::vector<std::string>>(args, "paths");
    auto notSent = static_cast<size_t>(std::max<int64_t>(0, service::argOr<int64_t>(args, "notSent", 0)));
    if (state->running.exchange(true)) throw service::CommandError("Books are already being added.");
    state->stop = false;
    core.background().run([&core, state, notSent, paths = std::move(paths), reply = std::move(reply)] {
      service::CommandResult answer;
      try {
        ImportBatchResult batch = importBatch(
            core, paths,
            [&](const std::string& label, size_t done, size_t total, const std::optional<std::string>& current) {
              core.events().publish("import-progress", {{"label", label},
                                                        {"done", done},
                                                        {"total", total},
                                                        {"current", current ? Json(*current) : Json(nullptr)}});
            },
            state->stop, notSent);
        Json results = Json::array();
        for (const auto& r : batch.results) results.push_back(toJson(r));
        answer = {true, {{"results", results}, {"notice", toJson(batch.notice)}}, ""};
      } catch (const std::exception& e) {
        answer = {false, nullptr, e.what()};
      }
      state->running = false;
      core.loop().post([reply, answer = std::move(answer)] { reply(answer); });
    });
  });

  c.add("library.stopImport", [state](const Json&) -> Json {
    state->stop = true;
    return state->running.load();
  });

  c.add("library.rename", [&core](const Json& args) -> Json {
    std::string title = service::arg<std::string>(args, "title");
    auto first = title.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) throw service::CommandError("The title can't be empty.");
    title = title.substr(first, title.find_last_not_of(" \t\r\n") - first + 1);
    core.db().execute("UPDATE books SET title = $1, updated_at = $2 WHERE id = $3",
                      {title, core.now(), service::arg<std::string>(args, "id")});
    return title;
  });

  c.add("library.remove", [&core](const Json& args) -> Json {
    removeBook(core.db(), core.dataFolder(), service::arg<std::string>(args, "id"), core.now());
    return true;
  });

  c.addAsync("library.repairTitles", [&core](const Json&, service::Reply reply) {
    core.background().run([&core, reply] {
      service::CommandResult answer;
      try {
        net::CurlHttpClient http(core.clock());
        TitleRepairContext ctx{core.db(), core.dataFolder(), core.clock(), readStoredFacts,
                               [&](const BookFacts& facts) { return chooseShelf(core.db(), facts, &http).shelf; }};
        answer = {true, repairBookTitles(ctx), ""};
      } catch (const std::exception& e) {
        std::fprintf(stderr, "Could not fix book titles: %s\n", e.what());
        answer = {false, nullptr, e.what()};
      }
      core.loop().post([reply, answer = std::move(answer)] { reply(answer); });
    });
  });
}

}  // namespace tomelin::service
