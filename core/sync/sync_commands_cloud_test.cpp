// The sync commands of a whole core against a real tomelin-cloud: session start and binding, a sync on
// demand, fetching a book's file, and removing another account's library.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <future>
#include <mutex>
#include <optional>

#include "cloud/testing/client_fixtures.h"
#include "core/service/core.h"
#include "core/store/settings.h"
#include "core/testing/silent_server.h"
#include "core/testing/temp_folder.h"

namespace tomelin::service {
namespace {

using cloud::testing::CloudProcess;
using cloud::testing::uniqueEmail;
using testing::SilentServer;
namespace fs = std::filesystem;

struct Program : cloud::testing::CloudProgram {
  void addBook(const std::string& id, const std::string& bytes) {
    fs::create_directories(folder.path() / "books");
    std::ofstream(folder.path() / "books" / (id + ".txt")) << bytes;
    core.db().execute(
        "INSERT INTO books (id, title, format, file_name, file_hash, file_size, stored_path, added_at, updated_at) "
        "VALUES ($1, $1, 'txt', 'f.txt', 'h', 1, $2, $3, $3)",
        {id, "books/" + id + ".txt", core.now()});
  }
};

TEST(SyncCommands, ASessionSyncsAndAnotherDeviceFetchesTheBookOnFirstOpen) {
  std::string email = uniqueEmail("session");
  Program a, b;
  a.signUp(email);
  // As large as the test server's file limit lets it be.
  std::string tale = "Once upon a time" + std::string(cloud::testing::CloudProcess::kFileSizeLimit - 1024, '.');
  a.addBook("tale", tale);
  EXPECT_EQ(a.ok("sync.binding"), "new");
  Json status = a.ok("sync.startSession");
  EXPECT_EQ(status["state"], "idle") << status.dump();
  EXPECT_EQ(a.ok("sync.binding"), "same");

  // Not signed in on B: the reader's hint, nothing downloaded.
  b.signIn(email);
  b.ok("sync.once");
  b.ok("account.signOut");
  auto refused = b.call("sync.fetchBook", {{"bookId", "tale"}});
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.error, "This book’s file isn’t on this device yet. Sign in and connect to the internet, then open it again.");

  b.signIn(email);
  b.ok("sync.startSession");
  std::vector<Json> events;
  auto unsubscribe = b.core.events().subscribe([&events](const std::string& name, const Json& data) {
    if (name == "book-download") events.push_back(data);
  });
  b.ok("sync.fetchBook", {{"bookId", "tale"}});
  unsubscribe();
  std::ifstream file(b.folder.path() / "books/tale.txt");
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(file), {}) == tale);

  // Progress first (loopback may bring the whole file in one read), growing to the whole file, then "done".
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.back(), (Json{{"bookId", "tale"}, {"state", "done"}}));
  int64_t last = -1;
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["state"], "downloading");
    EXPECT_GT(events[i]["received"].get<int64_t>(), last);
    last = events[i]["received"].get<int64_t>();
  }
  EXPECT_EQ(last, static_cast<int64_t>(tale.size()));
  EXPECT_EQ(events[events.size() - 2]["total"], static_cast<int64_t>(tale.size()));
  EXPECT_EQ(b.ok("sync.now")["state"], "idle");
}

TEST(SyncCommands, AnotherAccountsLibraryIsKeptUntilTheReaderRemovesIt) {
  Program p;
  std::string first = uniqueEmail("first"), second = uniqueEmail("second");
  p.signUp(first);
  p.addBook("mine", "first account's book");
  p.ok("sync.startSession");
  p.ok("account.signOut");

  p.signUp(second);
  EXPECT_EQ(p.ok("sync.binding"), "different");
  EXPECT_FALSE(p.call("sync.startSession").ok);
  EXPECT_FALSE(p.call("sync.once").ok);

  p.ok("sync.removeLocalLibrary");
  EXPECT_FALSE(fs::exists(p.folder.path() / "books/mine.txt"));
  EXPECT_EQ(p.core.db().select("SELECT count(*) AS n FROM books")[0]["n"], 0);
  auto settings = p.core.db().select("SELECT key FROM settings");
  for (const auto& s : settings) EXPECT_EQ(s["key"], "device_id");
  EXPECT_EQ(p.ok("sync.binding"), "new");
  p.ok("sync.startSession");
  EXPECT_EQ(p.core.db().select("SELECT count(*) AS n FROM books")[0]["n"], 0);
}

// A device that quits while the cloud keeps its sync and a book's download waiting: both end at once, as
// offline, long before the requests' own limit of a minute; nothing half-downloaded is kept, and the next
// start syncs and downloads as usual.
TEST(SyncCommands, QuittingEndsASyncAndADownloadStillWaitingForTheCloud) {
  std::string email = uniqueEmail("quitting");
  const std::string tale = "Once upon a time";
  Program a;
  a.signUp(email);
  a.addBook("tale", tale);
  a.ok("sync.startSession");

  testing::TempFolder folder;
  const sync::CloudConfig live{CloudProcess::shared().url(), CloudProcess::shared().key()};
  auto ok = [](Core& core, const std::string& name, Json args = Json::object()) {
    CommandResult r = core.invokeAndWait(name, std::move(args));
    EXPECT_TRUE(r.ok) << name << ": " << r.error;
    return r.value;
  };
  {
    Core core{{folder.path(), nullptr, live}};
    Json signedIn = ok(core, "account.signIn", {{"email", email}, {"password", "long enough"}});
    ASSERT_TRUE(signedIn.value("ok", false)) << signedIn.dump();
    ok(core, "sync.startSession");
  }

  std::promise<CommandResult> download;
  std::mutex mutex;
  Json lastDownloadEvent;
  std::chrono::steady_clock::duration quitting{};
  {
    SilentServer silent;
    std::optional<Core> core;
    core.emplace(CoreConfig{folder.path(), nullptr, sync::CloudConfig{silent.url, live.key}});
    core->events().subscribe([&](const std::string& name, const Json& data) {
      std::lock_guard lock(mutex);
      if (name == "book-download") lastDownloadEvent = data;
    });
    core->invoke("sync.startSession", Json::object(), [](CommandResult) {});
    silent.awaitRequest();
    core->invoke("sync.fetchBook", {{"bookId", "tale"}}, [&](CommandResult r) { download.set_value(std::move(r)); });
    silent.awaitRequest();
    // Asked for while a run waits, a sync follows that run: here it starts while the program quits.
    core->invoke("sync.now", Json::object(), [](CommandResult) {});
    store::putSetting(core->db(), "quitting-test", "made while the cloud kept us waiting", core->now());
    auto start = std::chrono::steady_clock::now();
    core.reset();
    quitting = std::chrono::steady_clock::now() - start;
  }
  EXPECT_LT(quitting, std::chrono::seconds(30)) << "quitting waited for the requests' own time limit";
  CommandResult answer = download.get_future().get();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.error,
            "This book isn’t on this device yet, and you’re offline. Connect to the internet and open it again to "
            "download it.");
  EXPECT_EQ(lastDownloadEvent, (Json{{"bookId", "tale"}, {"state", "failed"}}));
  EXPECT_FALSE(fs::exists(folder.path() / "books/tale.txt"));
  EXPECT_FALSE(fs::exists(folder.path() / "books/tale.txt.download"));

  Core core{{folder.path(), nullptr, live}};
  EXPECT_EQ(ok(core, "sync.startSession")["state"], "idle");
  ok(core, "sync.fetchBook", {{"bookId", "tale"}});
  std::ifstream file(folder.path() / "books/tale.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), tale);
  a.ok("sync.now");
  EXPECT_EQ(store::getSetting(a.core.db(), "quitting-test"), "made while the cloud kept us waiting");
}

}  // namespace
}  // namespace tomelin::service
