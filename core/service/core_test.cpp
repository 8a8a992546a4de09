#include "core/service/core.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "core/store/database.h"
#include "core/testing/temp_folder.h"

namespace tomelin::service {
namespace {

using testing::TempFolder;

TEST(CommandRegistry, AnswersOnceWithTheErrorText) {
  CommandRegistry registry;
  registry.add("echo", [](const Json& args) { return args; });
  registry.add("fails", [](const Json& args) -> Json { throw CommandError("Could not save the setting " + arg<std::string>(args, "key")); });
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
  auto cancelled = loop.postDelayed(1, [&] { order.push_back(99); });
  loop.cancel(cancelled);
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
  EXPECT_EQ(exec.value[0], 1);
  auto same = core.invokeAndWait("plugin:sql|execute",
                                 {{"db", "sqlite:leafnest.db"}, {"query", "UPDATE goal_log SET pages = 3 WHERE pages = 999"}});
  EXPECT_EQ(same.value[0], 0);
  EXPECT_EQ(events, std::vector<std::string>{"local-change"});

  auto rows = core.invokeAndWait("plugin:sql|select", {{"db", "sqlite:leafnest.db"},
                                                       {"query", "SELECT pages AS p FROM goal_log WHERE effective_date = $1"},
                                                       {"values", {"2026-06-15"}}});
  EXPECT_EQ(rows.value, Json::parse(R"([{"p":20}])"));

  auto bad = core.invokeAndWait("plugin:sql|select", {{"db", "sqlite:leafnest.db"}, {"query", "SELECT * FROM nowhere"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.error.find("no such table: nowhere"), std::string::npos) << bad.error;

  auto notLoaded = core.invokeAndWait("plugin:sql|select", {{"db", "sqlite:other.db"}, {"query", "SELECT 1"}});
  EXPECT_FALSE(notLoaded.ok);

  auto put = core.invokeAndWait("settings.put", {{"key", "first_name"}, {"value", "Ada"}});
  ASSERT_TRUE(put.ok);
  EXPECT_EQ(core.invokeAndWait("settings.get", {{"key", "first_name"}}).value, "Ada");
  auto stamp = core.db().select("SELECT updated_at FROM settings WHERE key = 'first_name'");
  EXPECT_EQ(stamp[0]["updated_at"], "2026-06-15T02:44:20.123Z");
  EXPECT_EQ(core.invokeAndWait("settings.getBool", {{"key", "page_sound"}}).value, true);
  std::string device = core.invokeAndWait("device.id", Json::object()).value;
  EXPECT_EQ(core.invokeAndWait("device.id", Json::object()).value, device);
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
  core.db().execute("INSERT INTO goal_log (effective_date, pages, updated_at) VALUES ('2026-06-15', 20, 't')");
  look();
  EXPECT_TRUE(announced.empty());

  // Another process importing a book: its own connection to the same file.
  {
    store::Database other(folder.path() / "leafnest.db");
    other.execute(
        "INSERT INTO books (id, title, author, genre, format, file_name, file_hash, file_size, stored_path, added_at, "
        "updated_at) VALUES ('b1', 'Elsewhere', '', 'Uncategorized', 'epub', 'e.epub', 'h', 1, 'books/b1.epub', 't', 't')");
  }
  look();
  ASSERT_EQ(announced.size(), 1u);
  for (const char* table : {"books", "shelves", "settings", "pages_read", "reading_positions"})
    EXPECT_NE(std::find(announced[0].begin(), announced[0].end(), table), announced[0].end()) << table;
  look();
  EXPECT_EQ(announced.size(), 1u);
  unsubscribe();
}

}  // namespace
}  // namespace tomelin::service
