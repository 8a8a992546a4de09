/*
 * Tests the command registry, the core loop and the background jobs on their own, then a whole
 * Core driven mostly by command names, as its programs use it. Each Core gets a temporary data
 * folder and a fake clock, so stored times can be compared exactly. Commands run on the core
 * thread while the test thread waits in invokeAndWait, and event listeners fill local vectors that
 * are checked between commands. The SqlDoor tests send SQL that must be refused, next to similar
 * SQL that must still work.
 */
#include "core/service/core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "core/store/database.h"
#include "core/testing/temp_folder.h"

namespace tomelin::service {
namespace {

using testing::TempFolder;

TEST(CommandRegistry, AnswersOnceWithTheErrorText) {
  CommandRegistry registry;
  registry.add("echo", [](const Json& args) { return args; });
  // The argument is read while the message is being built, so a missing or wrongly typed key
  // throws first and its own error text replaces this one.
  registry.add("fails", [](const Json& args) -> Json { throw CommandError("Could not save the setting " + arg<std::string>(args, "key")); });
  // Replies twice on purpose: the registry must pass on the first reply and drop the second.
  registry.addAsync("twice", [](const Json&, Reply reply) {
    reply({true, 1, ""});
    reply({true, 2, ""});
  });
  struct Case {
    std::string name;
    Json args;
    bool ok;
    Json value;
    std::string error;
  };
  std::vector<Case> cases = {
      {"echo", {{"a", 1}}, true, {{"a", 1}}, ""},
      {"fails", {{"key", "x"}}, false, nullptr, "Could not save the setting x"},
      {"fails", Json::object(), false, nullptr, "Missing argument: key"},
      {"fails", {{"key", 3}}, false, nullptr, "Invalid argument: key"},
      {"nothing", Json::object(), false, nullptr, "Unknown command: nothing"},
  };
  for (const auto& c : cases) {
    int answers = 0;
    registry.invoke(c.name, c.args, [&](CommandResult r) {
      ++answers;
      EXPECT_EQ(r.ok, c.ok) << c.name;
      if (c.ok) EXPECT_EQ(r.value, c.value) << c.name;
      else EXPECT_EQ(r.error, c.error) << c.name;
    });
    // The counter is read right after invoke() returns, so these handlers must have answered by
    // then, and exactly once, failures and unknown names included.
    EXPECT_EQ(answers, 1) << c.name;
  }
  int answers = 0;
  registry.invoke("twice", nullptr, [&](CommandResult r) {
    ++answers;
    EXPECT_EQ(r.value, 1);
  });
  EXPECT_EQ(answers, 1);
}

TEST(CoreLoop, RunsTasksInOrderAndTimersWhenDue) {
  CoreLoop loop;
  std::vector<int> order;
  std::promise<void> done;
  // Due well before the 20 ms timer below, so a cancel without effect would put 99 into the order
  // ahead of 3.
  auto cancelled = loop.postDelayed(1, [&] { order.push_back(99); });
  loop.cancel(cancelled);
  // Set before the two posts yet expected last: the loop empties its task queue before it looks at
  // timers, and this one is due only after 20 ms.
  loop.postDelayed(20, [&] {
    order.push_back(3);
    done.set_value();
  });
  loop.post([&] { order.push_back(1); });
  loop.post([&] {
    EXPECT_TRUE(loop.onLoopThread());
    order.push_back(2);
  });
  done.get_future().wait();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(loop.onLoopThread());
}

// At quitting a job may still start another (a sync asked for during the one being cut): it runs, knowing
// the program is stopping, and is waited for like the others.
TEST(BackgroundJobs, StopWaitsForAJobStartedWhileItWaits) {
  BackgroundJobs jobs;
  std::promise<void> firstRunning;
  std::atomic<bool> laterSawStopping{false};
  jobs.run([&] {
    firstRunning.set_value();
    while (!jobs.stopping()) std::this_thread::yield();
    // Reached only after stop() has set the flag. This call adds the second job to the list before
    // the first job ends, so stop() either took both together or finds the second one on its next
    // pass.
    jobs.run([&] { laterSawStopping = jobs.stopping().load(); });
  });
  firstRunning.get_future().wait();
  jobs.stop();
  // True only if the second job ran to its end before stop() returned and saw the flag already
  // set.
  EXPECT_TRUE(laterSawStopping);
}

TEST(Core, SqlServiceOverCommandsWithTheLocalChangeEvent) {
  TempFolder folder;
  Core core({folder.path(), std::make_shared<store::FakeClock>(1'781'491'460'123, "UTC")});
  std::vector<std::string> events;
  auto unsubscribe = core.events().subscribe([&](const std::string& name, const Json&) { events.push_back(name); });

  auto load = core.invokeAndWait("plugin:sql|load", {{"db", "sqlite:leafnest.db"}});
  ASSERT_TRUE(load.ok) << load.error;
  EXPECT_EQ(load.value, "sqlite:leafnest.db");

  auto exec = core.invokeAndWait("plugin:sql|execute",
                                 {{"db", "sqlite:leafnest.db"},
                                  {"query", "INSERT INTO goal_log (effective_date, pages, updated_at) VALUES ($1, $2, $3)"},
                                  {"values", {"2026-06-15", 20, "t"}}});
  ASSERT_TRUE(exec.ok) << exec.error;
  // The first element of the answer counts the changed rows: 1 for this insert, 0 for the update
  // below, whose condition matches no row.
  EXPECT_EQ(exec.value[0], 1);
  auto same = core.invokeAndWait("plugin:sql|execute",
                                 {{"db", "sqlite:leafnest.db"}, {"query", "UPDATE goal_log SET pages = 3 WHERE pages = 999"}});
  EXPECT_EQ(same.value[0], 0);
  // Two statements ran but only the insert changed a row, so exactly one event is expected; a
  // write that touches nothing is not announced.
  EXPECT_EQ(events, std::vector<std::string>{"local-change"});

  auto rows = core.invokeAndWait("plugin:sql|select", {{"db", "sqlite:leafnest.db"},
                                                       {"query", "SELECT pages AS p FROM goal_log WHERE effective_date = $1"},
                                                       {"values", {"2026-06-15"}}});
  EXPECT_EQ(rows.value, Json::parse(R"([{"p":20}])"));

  auto bad = core.invokeAndWait("plugin:sql|select", {{"db", "sqlite:leafnest.db"}, {"query", "SELECT * FROM nowhere"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("no such table: nowhere"), std::string::npos) << bad.error;

  // This name was never loaded, so even a query that needs no table must fail.
  auto notLoaded = core.invokeAndWait("plugin:sql|select", {{"db", "sqlite:other.db"}, {"query", "SELECT 1"}});
  EXPECT_FALSE(notLoaded.ok);

  auto put = core.invokeAndWait("settings.put", {{"key", "first_name"}, {"value", "Ada"}});
  ASSERT_TRUE(put.ok);
  EXPECT_EQ(core.invokeAndWait("settings.get", {{"key", "first_name"}}).value, "Ada");
  auto stamp = core.db().select("SELECT updated_at FROM settings WHERE key = 'first_name'");
  // The fake clock's 1,781,491,460,123 ms as UTC text: 20,619 whole days since 1970 lead to
  // 2026-06-15, and the remaining 9,860 s are 2 h 44 min 20 s, with .123 from the milliseconds.
  EXPECT_EQ(stamp[0]["updated_at"], "2026-06-15T02:44:20.123Z");
  // No command in this test has stored page_sound, so the answer has to be true without a saved
  // value.
  EXPECT_EQ(core.invokeAndWait("settings.getBool", {{"key", "page_sound"}}).value, true);
  std::string device = core.invokeAndWait("device.id", Json::object()).value;
  EXPECT_EQ(core.invokeAndWait("device.id", Json::object()).value, device);
  // The vector is declared after the core and is destroyed before it, so the listener has to go
  // first, or a late event would be pushed into a vector that is gone.
  unsubscribe();
}

TEST(Core, AnnouncesWritesOfAnotherConnectionAsChangedTablesAndNotItsOwn) {
  TempFolder folder;
  Core core({folder.path(), std::make_shared<store::FakeClock>(1'781'491'460'123, "UTC")});
  std::vector<Json> announced;
  auto unsubscribe = core.events().subscribe([&](const std::string& name, const Json& data) {
    if (name == "sync-changed") announced.push_back(data);
  });
  // One look on the core thread, as its timer makes it.
  auto look = [&] {
    std::promise<void> done;
    // The look is allowed only on the core thread, so it is posted there, and the wait below makes
    // sure it has finished before the test goes on.
    core.loop().post([&] {
      core.lookForOutsideWrites();
      done.set_value();
    });
    done.get_future().wait();
  };
  look();  // nothing loaded yet: nothing to look at, and no load started
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "leafnest.db"));

  ASSERT_TRUE(core.invokeAndWait("plugin:sql|load", {{"db", "sqlite:leafnest.db"}}).ok);
  look();
  ASSERT_TRUE(core.invokeAndWait("settings.put", {{"key", "first_name"}, {"value", "Ada"}}).ok);
  // Goes through the shared handle directly instead of a command. Both kinds of write are the
  // core's own, and neither may be announced.
  core.db().execute("INSERT INTO goal_log (effective_date, pages, updated_at) VALUES ('2026-06-15', 20, 't')");
  look();
  EXPECT_TRUE(announced.empty());

  // Another process importing a book: its own connection to the same file.
  {
    // The block destroys this second connection before the core looks again.
    store::Database other(folder.path() / "leafnest.db");
    other.execute(
        "INSERT INTO books (id, title, author, genre, format, file_name, file_hash, file_size, stored_path, added_at, "
        "updated_at) VALUES ('b1', 'Elsewhere', '', 'Uncategorized', 'epub', 'e.epub', 'h', 1, 'books/b1.epub', 't', 't')");
  }
  look();
  ASSERT_EQ(announced.size(), 1u);
  // Only books was written, yet the others must be listed too: the core sees that something
  // changed but not where, and so names every table.
  for (const char* table : {"books", "shelves", "settings", "pages_read", "reading_positions"})
    EXPECT_NE(std::find(announced[0].begin(), announced[0].end(), table), announced[0].end()) << table;
  // Nothing was written since the last look, so the same change must not be announced a second
  // time.
  look();
  EXPECT_EQ(announced.size(), 1u);
  unsubscribe();
}

// Statements the user interface sends that have nothing in them, or that would reach outside the
// library's own database, are answered with an error; the process keeps running.
struct SqlDoor : ::testing::Test {
  // Declared before the core, so both folders outlive it. The second lies apart from the data
  // folder and shows whether a statement wrote a file elsewhere.
  TempFolder folder, outside;
  Core core{{folder.path(), std::make_shared<store::FakeClock>(1'781'491'460'123, "UTC")}};

  // Sends SQL to leafnest.db on the core thread and waits for the answer. None of these tests
  // sends a load first, so they also rely on the first statement finding the database open.
  CommandResult run(const std::string& operation, const std::string& query, Json values = Json::array()) {
    return core.invokeAndWait("plugin:sql|" + operation,
                              {{"db", "sqlite:leafnest.db"}, {"query", query}, {"values", std::move(values)}});
  }
};

TEST_F(SqlDoor, QueriesWithNothingToRunAreAnErrorEveryTime) {
  for (std::string query : {"", ";", "   ", "-- c", "/* */"}) {
    // Each operation comes twice, so an empty query must give the same error on repetition as
    // well.
    for (std::string operation : {"execute", "select", "execute", "select"}) {
      auto r = run(operation, query);
      EXPECT_FALSE(r.ok) << operation << " [" << query << "]";
      EXPECT_NE(r.error.find("nothing to run"), std::string::npos) << r.error;
    }
  }
  // After 20 refusals (5 queries, 4 operations each) an ordinary query must still be answered.
  EXPECT_TRUE(run("select", "SELECT 1 AS one").ok);
  // A statement after an empty one still runs.
  auto later = run("select", "; SELECT 2 AS two");
  ASSERT_TRUE(later.ok) << later.error;
  EXPECT_EQ(later.value, Json::parse(R"([{"two":2}])"));
}

TEST_F(SqlDoor, ParametersThatAreNotNumbersAreNamedInTheError) {
  // Numbers start at 1, so $0 is wrong; the twenty nines exceed a 64-bit integer; and $1x must not
  // be taken for $1 with something after it.
  for (std::string name : {"$abc", "$0", "$99999999999999999999", "$1x"}) {
    auto r = run("select", "SELECT " + name + " AS v", Json::array({"a"}));
    EXPECT_FALSE(r.ok) << name;
    EXPECT_NE(r.error.find("Unknown query parameter " + name), std::string::npos) << r.error;
  }
  // Values are bound by number and not by place in the text: $2 stands first here and still gets
  // "y".
  auto good = run("select", "SELECT $2 AS b, $1 AS a", Json::array({"x", "y"}));
  EXPECT_EQ(good.value, Json::parse(R"([{"b":"y","a":"x"}])"));
}

TEST_F(SqlDoor, OtherDatabaseFilesCannotBeOpenedOrWritten) {
  ASSERT_TRUE(run("select", "SELECT 1").ok);
  auto elsewhere = [&](const char* name) { return (outside.path() / name).string(); };
  struct Case {
    std::string operation, query, file;
  };
  // Covers the ways SQL can name another file: ATTACH with and without the word DATABASE, once
  // followed by a second statement, and VACUUM INTO with and without a schema name.
  for (const Case& c : std::vector<Case>{
           {"execute", "ATTACH DATABASE '" + elsewhere("a.db") + "' AS other", "a.db"},
           {"execute", "ATTACH '" + elsewhere("b.db") + "' AS other; CREATE TABLE other.t(x)", "b.db"},
           {"execute", "VACUUM INTO '" + elsewhere("c.db") + "'", "c.db"},
           {"execute", "VACUUM main INTO '" + elsewhere("d.db") + "'", "d.db"},
       }) {
    auto r = run(c.operation, c.query);
    EXPECT_FALSE(r.ok) << c.query;
    EXPECT_NE(r.error.find("another database file"), std::string::npos) << r.error;
    // An error alone would not prove enough, since SQLite could have created the file before
    // failing.
    EXPECT_FALSE(std::filesystem::exists(outside.path() / c.file)) << c.query;
  }
  EXPECT_FALSE(run("execute", "DETACH DATABASE other").ok);
}

TEST_F(SqlDoor, NativeCodeAndSchemaRewritesAreRefused) {
  // fts3_tokenizer with a second argument installs a tokenizer from a raw pointer.
  auto tokenizer = run("select", "SELECT fts3_tokenizer('simple', x'4141414141414141') AS t");
  EXPECT_FALSE(tokenizer.ok);
  // With one argument the function installs nothing and only reads a tokenizer's pointer, but that
  // is refused as well.
  EXPECT_FALSE(run("select", "SELECT fts3_tokenizer('simple') AS t").ok);
  EXPECT_FALSE(run("select", "SELECT load_extension('/tmp/x.so') AS t").ok);

  for (std::string pragma : {"PRAGMA writable_schema = ON", "PRAGMA writable_schema = 1", "PRAGMA trusted_schema = 1"}) {
    auto r = run("execute", pragma);
    EXPECT_FALSE(r.ok) << pragma;
    EXPECT_NE(r.error.find("is not allowed"), std::string::npos) << r.error;
  }
  for (std::string write : {"UPDATE sqlite_master SET sql = 'CREATE TABLE books(x)' WHERE name = 'books'",
                            "INSERT INTO sqlite_schema VALUES ('table', 'x', 'x', 0, 'CREATE TABLE x(a)')",
                            "DELETE FROM sqlite_master WHERE name = 'books'",
                            "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = 'x' WHERE name = 'books'"}) {
    EXPECT_FALSE(run("execute", write).ok) << write;
  }
  auto books = run("select", "SELECT sql FROM sqlite_master WHERE name = 'books'");
  ASSERT_EQ(books.value.size(), 1u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // space before the bracket tells the real definition from the "books(x)" that the first update
  // tried to write.
  EXPECT_EQ(books.value[0]["sql"].get<std::string>().rfind("CREATE TABLE books (", 0), 0u);

  // Ordinary schema changes and reads of the schema still work.
  for (std::string ddl : {"CREATE TABLE scratch (a TEXT)", "ALTER TABLE scratch ADD COLUMN b TEXT",
                          "ALTER TABLE scratch RENAME TO scratch2", "CREATE INDEX idx_scratch ON scratch2(a)",
                          "DROP INDEX idx_scratch", "DROP TABLE scratch2"}) {
    // Each statement builds on the one before, for example the index needs the renamed table, so
    // their order matters. SQLite changes its schema table for these too, and that must stay
    // allowed.
    auto r = run("execute", ddl);
    EXPECT_TRUE(r.ok) << ddl << ": " << r.error;
  }
  EXPECT_TRUE(run("select", "PRAGMA trusted_schema").ok);
}

}  // namespace
}  // namespace tomelin::service
