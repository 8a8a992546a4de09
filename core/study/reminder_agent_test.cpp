/*
 * Runs registerReminders against a fake systemctl, a frozen clock and a temporary folder, then
 * reads back the stored list, the task definition and the units to see what one registration
 * leaves behind. The fake records each call as text, so the tests can assert the order of the
 * calls as well as the files. The StudyCheck test leaves timers out: it writes the two JSON files
 * by hand and follows one check from finding due reminders through the log line to remembering
 * them. The last test talks to the machine's own user manager and skips itself when none answers.
 */
#include "core/study/reminder_agent.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "core/library/formats/cover_picture.h"
#include "core/testing/temp_folder.h"

namespace tomelin::study {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

constexpr int64_t kNow = 1'773'180'000'000;  // 2026-03-10T22:00:00Z
constexpr int64_t kMinute = 60'000;

// A call is recorded before the failure test, so the failing call also appears in calls. failOn is
// compared with the whole joined text, for example "enable tomelin-study-reminders.timer", and a
// part of it does not match.
struct FakeTimers : UserTimers {
  std::vector<std::string> calls;
  std::optional<std::string> failOn;
  std::optional<std::string> systemctl(const std::vector<std::string>& args) override {
    std::string call;
    for (const auto& a : args) call += (call.empty() ? "" : " ") + a;
    calls.push_back(call);
    if (failOn && call == *failOn) return "Failed to connect to bus: No medium found";
    return std::nullopt;
  }
};

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

Json reminder(const std::string& id, int64_t at, const std::string& local) {
  return {{"id", id}, {"at", at}, {"local", local}, {"title", "Time to study"}, {"body", "Book · Review 1 · 30 min"}};
}

// Minute 0 is midnight on 2026-03-11 and minute 39 is 00:39 that day; minute 1500 would give
// 2026-03-12T01:00:00, since 1500 / 1440 adds one day and 25 % 24 leaves hour 1.
std::string localAt(int minutes) {
  char text[32];
  std::snprintf(text, sizeof text, "2026-03-%02dT%02d:%02d:00", 11 + minutes / 1440, (minutes / 60) % 24, minutes % 60);
  return text;
}

// The fixture creates neither the data nor the units folder, so registration has to make both.
// agent() builds a fresh value each time, which lets a test spoil one field without affecting the
// next call, while all agents of a test share one list of recorded calls.
struct Registration : ::testing::Test {
  testing::TempFolder temp;
  FakeTimers timers;
  // The space, ampersand and quotes are here to exercise both kinds of escaping: XML entities in
  // the task definition and backslashes in the service unit.
  std::string program = "/opt/Tom & \"Jerry\"/tomelin";
  ReminderAgent agent() {
    ReminderAgent a;
    a.folder = temp.path() / "data";
    a.unitFolder = temp.path() / "units";
    a.timers = &timers;
    a.now = [] { return kNow; };
    a.programPath = [this]() -> std::optional<std::string> { return program; };
    return a;
  }
  fs::path data() { return temp.path() / "data"; }
};

TEST_F(Registration, TriggersForATableOfReminderLists) {
  Json fifty = Json::array();
  // Built latest first, so the expected result needs sorting before the cut at forty; cutting
  // first would keep the wrong end of the list.
  for (int i = 49; i >= 0; --i) fifty.push_back(reminder("r" + std::to_string(i), kNow + (i + 1) * kMinute, localAt(i)));
  // In the "only past" case the second reminder lies exactly at kNow and still gets no trigger:
  // upcoming means strictly later than now.
  struct Case {
    const char* name;
    Json list;
    std::vector<std::string> triggers;  // empty: the timer is removed
  } cases[] = {
      {"empty", Json::array(), {}},
      {"only past", Json::array({reminder("a", kNow - kMinute, "2026-03-10T22:59:00"), reminder("b", kNow, "2026-03-10T23:00:00")}), {}},
      {"wrong shapes skipped",
       Json::array({reminder("a", kNow + kMinute, "2026-03-11 19:00:00"), reminder("b", kNow + 2 * kMinute, "2026-03-11T19:00"),
                    reminder("c", kNow + 3 * kMinute, "2026-03-11T19:00:00Z"), reminder("d", kNow + 4 * kMinute, "2026-03-11T19:05:00")}),
       {"2026-03-11T19:05:00"}},
      {"same local time once, in time order",
       Json::array({reminder("a", kNow + 9 * kMinute, "2026-03-12T08:00:00"), reminder("b", kNow + kMinute, "2026-03-11T19:00:00"),
                    reminder("c", kNow + kMinute, "2026-03-11T19:00:00")}),
       {"2026-03-11T19:00:00", "2026-03-12T08:00:00"}},
  };
  for (auto& c : cases) {
    // Without this, front() would still show the first case's call. The folders are carried over
    // on purpose or not, each case therefore runs on top of the previous one's files.
    timers.calls.clear();
    EXPECT_EQ(registerReminders(agent(), c.list), std::nullopt) << c.name;
    // The stored list keeps entries that get no trigger, such as past ones and those with a
    // malformed local time, so its size equals the input's.
    EXPECT_EQ(Json::parse(read(data() / "study-reminders.json")).size(), c.list.size()) << c.name;
    EXPECT_EQ(triggerTimes(remindersFromJson(c.list), kNow), c.triggers) << c.name;
    EXPECT_EQ(timers.calls.front(), "disable --now tomely-study-reminders.timer") << c.name;
    if (c.triggers.empty()) {
      EXPECT_EQ(timers.calls.back(), "disable --now tomelin-study-reminders.timer") << c.name;
    } else {
      EXPECT_EQ(timers.calls.back(), "restart tomelin-study-reminders.timer") << c.name;
      std::string timer = read(temp.path() / "units" / "tomelin-study-reminders.timer");
      for (std::string t : c.triggers) {
        // Index 10 is the T after the ten characters of the date; the timer unit separates date
        // and time with a space.
        t[10] = ' ';
        EXPECT_NE(timer.find("OnCalendar=" + t + "\n"), std::string::npos) << c.name;
      }
      EXPECT_NE(timer.find("Persistent=true"), std::string::npos);
    }
  }
  // Fifty upcoming times: the forty earliest.
  EXPECT_EQ(registerReminders(agent(), fifty), std::nullopt);
  auto forty = triggerTimes(remindersFromJson(fifty), kNow);
  ASSERT_EQ(forty.size(), 40u);
  EXPECT_EQ(forty.front(), localAt(0));
  EXPECT_EQ(forty.back(), localAt(39));
  std::string timer = read(temp.path() / "units" / "tomelin-study-reminders.timer");
  // Counts every equals sign in the unit, so a new setting, or a value that contains one, changes
  // the expected number.
  EXPECT_EQ(std::count(timer.begin(), timer.end(), '='), 40 + 4);  // the triggers and four settings
}

TEST_F(Registration, TheTaskDefinitionIsUtf16WithTheProgramEscaped) {
  Json list = Json::array({reminder("a", kNow + kMinute, "2026-03-11T19:00:00")});
  ASSERT_EQ(registerReminders(agent(), list), std::nullopt);
  std::string xml = taskXml({"2026-03-11T19:00:00"}, program);
  EXPECT_EQ(read(data() / "study-task.xml"), utf16leWithBom(xml));
  // The explicit length is needed because the text holds a zero byte, where a plain literal would
  // end after three characters.
  EXPECT_EQ(read(data() / "study-task.xml").substr(0, 4), std::string("\xFF\xFE<\0", 4));
  EXPECT_NE(xml.find("      <Command>/opt/Tom &amp; &quot;Jerry&quot;/tomelin</Command>\n"), std::string::npos);
  EXPECT_NE(xml.find("\n     <TimeTrigger><StartBoundary>2026-03-11T19:00:00</StartBoundary><Enabled>true</Enabled>"
                     "</TimeTrigger>\n  </Triggers>\n"),
            std::string::npos);
  EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<Task version=\"1.2\"", 0), 0u);
  EXPECT_EQ(read(temp.path() / "units" / "tomelin-study-reminders.service").find("ExecStart=\"/opt/Tom & \\\"Jerry\\\"/tomelin\" --study-check"),
            read(temp.path() / "units" / "tomelin-study-reminders.service").find("ExecStart="));
  // One character for each encoded size: é is E9 00, € (U+20AC) is AC 20, and the clef (U+1D11E)
  // needs the surrogate pair D834 DD1E. With the two bytes of the mark that makes 2 + 2 + 2 + 4 =
  // 10.
  EXPECT_EQ(utf16leWithBom("é€𝄞"), std::string("\xFF\xFE\xE9\x00\xAC\x20\x34\xD8\x1E\xDD", 10));
}

TEST_F(Registration, ATimerOfAnotherDataFolderIsLeftAlone) {
  Json list = Json::array({reminder("a", kNow + kMinute, "2026-03-11T19:00:00")});
  ASSERT_EQ(registerReminders(agent(), list), std::nullopt);
  std::string service = read(temp.path() / "units" / "tomelin-study-reminders.service");
  EXPECT_NE(service.find("Environment=\"APPDATA=" + temp.path().string() + "\"\n"), std::string::npos);
  // Shares the unit folder and unit name with the first agent and differs in its data folder, so
  // its empty list must not remove the first agent's timer.
  auto other = agent();
  other.folder = temp.path() / "elsewhere" / "app.leafnest.desktop";
  timers.calls.clear();
  ASSERT_EQ(registerReminders(other, Json::array()), std::nullopt);
  EXPECT_EQ(timers.calls, std::vector<std::string>{"disable --now tomely-study-reminders.timer"});
  EXPECT_TRUE(fs::exists(temp.path() / "units" / "tomelin-study-reminders.timer"));
  ASSERT_EQ(registerReminders(agent(), Json::array()), std::nullopt);
  EXPECT_FALSE(fs::exists(temp.path() / "units" / "tomelin-study-reminders.timer"));
}

TEST_F(Registration, FailuresAreAnsweredAsText) {
  Json list = Json::array({reminder("a", kNow + kMinute, "2026-03-11T19:00:00")});
  auto a = agent();
  a.folder.reset();
  EXPECT_EQ(registerReminders(a, list), "no app data folder");
  // Rebuilt because the folder was reset above; otherwise the missing folder would be reported
  // again instead of the missing program.
  a = agent();
  a.programPath = [] { return std::optional<std::string>(); };
  EXPECT_EQ(registerReminders(a, list), "program not found");
  EXPECT_TRUE(fs::exists(data() / "study-reminders.json"));  // the list is kept all the same
  timers.failOn = "enable tomelin-study-reminders.timer";
  EXPECT_EQ(registerReminders(agent(), list), "Failed to connect to bus: No medium found");
}

TEST_F(Registration, TheIconIsWrittenOnce) {
  // An empty list is enough here: the icon is written even when no timer is wanted.
  ASSERT_EQ(registerReminders(agent(), Json::array()), std::nullopt);
  auto icon = library::decodePicture(read(data() / "notification-icon.png"));
  ASSERT_TRUE(icon);
  EXPECT_EQ(icon->width, 128);
  EXPECT_EQ(icon->height, 128);
}

TEST(StudyCheck, DueRemindersAndWhatWasShown) {
  testing::TempFolder folder;
  const int64_t day = 86'400'000;
  // The entries sit on both sides of each limit: eight days back is out, one millisecond inside
  // seven days is in, 60 seconds ahead is in and 91 seconds ahead is out.
  Json list = Json::array({reminder("old", kNow - 8 * day, "x"), reminder("week", kNow - 7 * day + 1, "x"),
                           reminder("soon", kNow + kMinute, "x"), reminder("later", kNow + 91'000, "x"),
                           reminder("shown", kNow - kMinute, "x")});
  // The unnamed stream is closed at the end of the statement, so the content is on disk before the
  // next call reads it.
  std::ofstream(folder.path() / "study-reminders.json") << list.dump();
  std::ofstream(folder.path() / "study-notified.json") << R"(["shown","gone"])";
  DueCheck check = findDueReminders(folder.path(), kNow);
  std::vector<std::string> due;
  for (const auto& r : check.due) due.push_back(r.id);
  EXPECT_EQ(due, (std::vector<std::string>{"week", "soon"}));
  EXPECT_EQ(checkLogLine(check, 1, {"the server went away", "twice"}, kNow),
            "2 due, 1 shown, problems: the server went away; twice (at 1773180000000 ms)\n");
  rememberNotified(folder.path(), check);
  // "shown" stays because its reminder is still listed, "gone" is dropped because it is not, and
  // the two due ids are appended.
  EXPECT_EQ(read(folder.path() / "study-notified.json"), R"(["shown","week","soon"])");
  EXPECT_TRUE(findDueReminders(folder.path(), kNow).due.empty());
  EXPECT_EQ(checkLogLine(findDueReminders(folder.path(), kNow), 0, {}, kNow), "nothing due among 5 study times (at 1773180000000 ms)\n");

  std::ofstream(folder.path() / "study-reminders.json") << "{not json";
  EXPECT_EQ(checkLogLine(findDueReminders(folder.path(), kNow), 0, {}, kNow), "nothing due among 0 study times (at 1773180000000 ms)\n");
}

// The real user manager, when this machine has one: a timer registered and removed under a name of its own.
TEST(StudyTimer, RegistersWithTheRealUserManager) {
  SystemctlUserTimers timers;
  // systemctl() answers nothing on success, so a returned text means the probe failed.
  if (timers.systemctl({"show-environment"})) GTEST_SKIP() << "no systemd user manager";
  testing::TempFolder folder;
  ReminderAgent a;
  a.folder = folder.path();
  // The process id keeps simultaneous runs apart. This matters because unitFolder keeps its
  // default here, which is the user's real unit folder.
  a.unit = "tomelin-study-reminders-test-" + std::to_string(getpid());
  a.timers = &timers;
  a.now = [] { return kNow; };
  a.programPath = [] { return std::optional<std::string>("/bin/true"); };
  Json list = Json::array({reminder("a", INT64_C(4'102'444'800'000), "2100-01-01T19:00:00")});
  // EXPECT rather than ASSERT lets the test go on after a failure, so the removal below still
  // runs.
  EXPECT_EQ(registerReminders(a, list), std::nullopt);
  EXPECT_EQ(timers.systemctl({"is-enabled", a.unit + ".timer"}), std::nullopt);
  EXPECT_EQ(registerReminders(a, Json::array()), std::nullopt);
  EXPECT_FALSE(fs::exists(a.unitFolder / (a.unit + ".timer")));
}

}  // namespace
}  // namespace tomelin::study
