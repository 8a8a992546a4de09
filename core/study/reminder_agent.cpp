/*
 * Keeps study reminders working while the program is closed, by having a systemd user timer start
 * a short check run. registerReminders saves the reminder list in the data folder, turns its
 * future times into a timer and a service unit, and loads them through systemctl. The check run
 * then uses findDueReminders to read the same list back, and rememberNotified records what was due
 * so that it is not due again. The files in the data folder are the only link between the two
 * runs, so their names and JSON shape must match on both sides.
 */
#include "core/study/reminder_agent.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "core/service/ui_files.h"
#include "core/store/app_folder.h"

extern char** environ;

namespace tomelin::study {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

namespace {

// These bound the window in findDueReminders: 604,800,000 ms is seven days back, and 90,000 ms is
// a minute and a half ahead.
constexpr int64_t kWeekMs = 604'800'000;
constexpr int64_t kAheadMs = 90'000;

std::string trim(const std::string& text) {
  size_t a = text.find_first_not_of(" \t\r\n"), b = text.find_last_not_of(" \t\r\n");
  // Text with nothing but blanks has no first character to find, so it must return before the
  // length is computed.
  return a == std::string::npos ? "" : text.substr(a, b - a + 1);
}

// Accepts the form "2026-03-12T08:00:00" and nothing longer or shorter. Later code depends on
// this: timerUnitText overwrites position 10, and taskXml inserts the text without escaping it.
bool hasTriggerShape(const std::string& t) {
  if (t.size() != 19) return false;
  for (size_t i = 0; i < t.size(); ++i) {
    char want = i == 4 || i == 7 ? '-' : i == 10 ? 'T' : i == 13 || i == 16 ? ':' : '0';
    // '0' stands for "a digit here". The cast is needed because isdigit is undefined for negative
    // char values.
    if (want == '0' ? !std::isdigit(static_cast<unsigned char>(t[i])) : t[i] != want) return false;
  }
  return true;
}

std::string xmlEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A word of a unit's command line: quoted, with the characters systemd would read as specifiers,
// variables or escapes written so that they stand for themselves.
std::string unitQuote(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '%': out += "%%"; break;
      case '$': out += "$$"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

// Returns the error text, or nothing on success. An existing file is replaced.
std::optional<std::string> writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return "Could not write " + path.string() + ": " + std::strerror(errno);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  // The stream is buffered, so a full disk may only show once close has flushed it. That is why
  // the state is tested after closing.
  if (!out) return "Could not write " + path.string();
  return std::nullopt;
}

// Nothing means the file could not be opened, while an empty file gives an empty string.
std::optional<std::string> readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The service's line that points the check run at this data folder.
std::string dataFolderLine(const fs::path& folder) {
  // APPDATA names the parent of the data folder, so "/x/y" is written as "APPDATA=/x". removeTimer
  // also searches for this exact line to see whose timer it is, so a change in its wording would
  // make units already on disk look like another folder's.
  std::string value = "APPDATA=" + folder.parent_path().string(), out = "Environment=\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    // A percent sign starts a specifier in unit files and is doubled to stand for itself. A dollar
    // sign needs nothing here, as systemd does not expand variables in Environment lines.
    if (c == '%') out += '%';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"\n";
}

void removeTimer(const ReminderAgent& agent, const std::string& unit) {
  // A timer made for another data folder (another copy of the program, or a test's) is left alone.
  if (auto service = readFile(agent.unitFolder / (unit + ".service")))
    if (service->find(dataFolderLine(*agent.folder)) == std::string::npos) return;
  // The timer is stopped and disabled while its unit file still exists, since systemctl needs the
  // file to find what to undo. A failure is ignored, so removal also works when the timer was
  // never loaded.
  agent.timers->systemctl({"disable", "--now", unit + ".timer"});
  std::error_code ec;
  bool removed = fs::remove(agent.unitFolder / (unit + ".timer"), ec);
  // The remove call stands before the "||" so that it runs even when the timer file was already
  // removed.
  removed = fs::remove(agent.unitFolder / (unit + ".service"), ec) || removed;
  if (removed) agent.timers->systemctl({"daemon-reload"});
}

}  // namespace

// Runs systemctl for the user's own service manager and waits for it. Returns nothing on success,
// otherwise what it printed to its error output or the reason it could not start.
std::optional<std::string> SystemctlUserTimers::systemctl(const std::vector<std::string>& args) {
  std::vector<std::string> words = {"systemctl", "--user"};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of "words", so that list must not change until the child
  // has been started. The closing null marks the end of the arguments.
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int pipe[2];
  if (::pipe2(pipe, O_CLOEXEC) != 0) return std::string(std::strerror(errno));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // The pipe's own descriptors close when the child starts its program. The copy made here as
  // descriptor 2 does not, so error output is the only thing that reaches the pipe.
  posix_spawn_file_actions_adddup2(&actions, pipe[1], 2);
  pid_t child = 0;
  int spawned = posix_spawnp(&child, "systemctl", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe[1]);
  // posix_spawnp returns the error number itself, so errno is not consulted.
  if (spawned != 0) {
    ::close(pipe[0]);
    return std::string(std::strerror(spawned));
  }
  std::string errors;
  char buffer[4096];
  // Reading ends at 0, which comes only after this process has closed its own write end and the
  // child's copy is gone. The pipe is emptied before waiting, because a child blocked on a full
  // pipe would never exit.
  for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    errors.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code and counts as a failure.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return std::nullopt;
  // Read leniently: bytes that are not UTF-8 become replacement characters.
  std::string text = trim(Json::parse(Json(errors).dump(-1, ' ', false, Json::error_handler_t::replace)).get<std::string>());
  return text.empty() ? "systemctl failed" : text;
}

// Entries without a text id and an integer time are skipped, while other missing or mistyped texts
// become empty. Anything but an array gives an empty list, including the discarded value that a
// failed parse returns.
std::vector<ReminderRecord> remindersFromJson(const Json& list) {
  std::vector<ReminderRecord> out;
  if (!list.is_array()) return out;
  for (const Json& r : list) {
    // The object test comes first because value() throws on other JSON types.
    if (!r.is_object() || !r.value("id", Json()).is_string() || !r.value("at", Json()).is_number_integer()) continue;
    auto text = [&](const char* key) { return r.value(key, Json()).is_string() ? r[key].get<std::string>() : ""; };
    out.push_back({r["id"], r["at"].get<int64_t>(), text("local"), text("title"), text("body")});
  }
  return out;
}

// Ordered JSON keeps the keys in the order written here. Bytes that are not UTF-8 are replaced,
// where the default would throw.
std::string remindersToText(const std::vector<ReminderRecord>& list) {
  OrderedJson out = OrderedJson::array();
  for (const auto& r : list)
    out.push_back({{"id", r.id}, {"at", r.at}, {"local", r.local}, {"title", r.title}, {"body", r.body}});
  return out.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

// Picks the earliest future times, at most kMaxTriggers of them. Reminders that share a local time
// need one trigger, because the check run looks for everything due, not for one reminder.
std::vector<std::string> triggerTimes(const std::vector<ReminderRecord>& list, int64_t nowMs) {
  std::vector<ReminderRecord> upcoming;
  for (const auto& r : list)
    if (r.at > nowMs && hasTriggerShape(r.local)) upcoming.push_back(r);
  std::stable_sort(upcoming.begin(), upcoming.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const auto& r : upcoming) {
    // The limit counts distinct times, so duplicates do not use up places.
    if (out.size() == kMaxTriggers) break;
    if (seen.insert(r.local).second) out.push_back(r.local);
  }
  return out;
}

// Builds a Windows Task Scheduler definition. The heading declares UTF-16, so the result has to
// pass through utf16leWithBom before it is saved. The start times carry no offset, which makes
// them local times.
std::string taskXml(const std::vector<std::string>& triggers, const std::string& programPath) {
  std::string x;
  x += "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n";
  x += "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n";
  x += "  <RegistrationInfo>\n";
  x += "    <Description>Shows a notification when it is time to study a book in Tomelin.</Description>\n";
  x += "  </RegistrationInfo>\n";
  x += "  <Triggers>\n";
  for (const auto& t : triggers)
    x += "     <TimeTrigger><StartBoundary>" + t + "</StartBoundary><Enabled>true</Enabled></TimeTrigger>\n";
  x += "  </Triggers>\n";
  x += "  <Principals>\n";
  x += "    <Principal id=\"Author\">\n";
  x += "      <LogonType>InteractiveToken</LogonType>\n";
  x += "      <RunLevel>LeastPrivilege</RunLevel>\n";
  x += "    </Principal>\n";
  x += "  </Principals>\n";
  x += "  <Settings>\n";
  x += "    <MultipleInstancesPolicy>Parallel</MultipleInstancesPolicy>\n";
  x += "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n";
  x += "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n";
  x += "    <StartWhenAvailable>true</StartWhenAvailable>\n";
  x += "    <ExecutionTimeLimit>PT30M</ExecutionTimeLimit>\n";
  x += "    <Enabled>true</Enabled>\n";
  x += "  </Settings>\n";
  x += "  <Actions Context=\"Author\">\n";
  x += "    <Exec>\n";
  x += "      <Command>" + xmlEscape(programPath) + "</Command>\n";
  x += "      <Arguments>--study-check</Arguments>\n";
  x += "    </Exec>\n";
  x += "  </Actions>\n";
  x += "</Task>\n";
  return x;
}

// Starts with the byte order mark FF FE, then writes each character low byte first. Malformed
// input becomes U+FFFD instead of stopping the conversion.
std::string utf16leWithBom(const std::string& utf8) {
  std::string out = "\xFF\xFE";
  auto unit = [&](uint32_t u) {
    out += static_cast<char>(u & 0xFF);
    out += static_cast<char>((u >> 8) & 0xFF);
  };
  for (size_t i = 0; i < utf8.size();) {
    unsigned char c = static_cast<unsigned char>(utf8[i]);
    uint32_t cp = 0xFFFD;
    // The high bits of the first byte give the length of the sequence. Zero marks a byte that
    // cannot start one.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > utf8.size()) {
      ++i;
    } else {
      // The mask removes the length bits: for two bytes 0x7F >> 2 is 0x1F. "é" is C3 A9, which
      // gives 3, then (3 << 6) | 0x29 = 0xE9.
      cp = len == 1 ? c : c & (0x7F >> len);
      bool valid = true;
      for (size_t k = 1; k < len; ++k) {
        unsigned char next = static_cast<unsigned char>(utf8[i + k]);
        if ((next & 0xC0) != 0x80) valid = false;
        cp = (cp << 6) | (next & 0x3F);
      }
      if (!valid || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
      // After a broken sequence only one byte is skipped, so a good character right behind it is
      // still read.
      i += valid ? len : 1;
    }
    if (cp >= 0x10000) {
      // Characters above U+FFFF need two units. U+1F600 leaves 0xF600, whose upper ten bits 0x3D
      // give D83D and whose lower ten bits 0x200 give DE00.
      cp -= 0x10000;
      unit(0xD800 + (cp >> 10));
      unit(0xDC00 + (cp & 0x3FF));
    } else {
      unit(cp);
    }
  }
  return out;
}

std::string timerUnitText(const std::vector<std::string>& triggers) {
  std::string t = "[Unit]\nDescription=Shows a notification when it is time to study a book in Tomelin.\n\n[Timer]\n";
  // Each trigger is copied because its text is altered. It must have the form checked by
  // hasTriggerShape, or position 10 may not exist.
  for (std::string local : triggers) {
    local[10] = ' ';  // systemd reads "YYYY-MM-DD HH:MM:SS" as local time
    t += "OnCalendar=" + local + "\n";
  }
  // A study time missed while the computer was off or asleep runs as soon as it can.
  t += "Persistent=true\nAccuracySec=1s\n\n[Install]\nWantedBy=timers.target\n";
  return t;
}

// The service has no install section because the timer of the same name starts it. The
// "--study-check" argument is the same one that taskXml passes.
std::string serviceUnitText(const std::string& programPath, const fs::path& folder) {
  return "[Unit]\nDescription=Tomelin study reminder check\n\n[Service]\nType=oneshot\nTimeoutStartSec=30min\n"
         // The program that "Open Tomelin" starts outlives the check run.
         "KillMode=process\n" +
         dataFolderLine(folder) + "ExecStart=" + unitQuote(programPath) + " --study-check\n";
}

fs::path userUnitFolder() {
  // Only an absolute path is accepted. An unset, empty or relative value falls back to ".config"
  // in the home folder.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config == '/') return fs::path(config) / "systemd" / "user";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/") / ".config" / "systemd" / "user";
}

// The icon is written once and an existing one is left as it is. Failures are ignored, so a
// missing icon does not stop the registration of reminders.
void registerNotificationIdentity(const fs::path& folder) {
  std::error_code ec;
  fs::path icon = folder / "notification-icon.png";
  if (fs::exists(icon, ec) || ec) return;
  std::string png = notificationIconPng();
  if (!png.empty()) writeFile(icon, png);
}

std::optional<std::string> desktopProgramPath() {
  fs::path running = service::executablePath();
  fs::path installed = store::installedProgramPath();
  std::error_code ec;
  // Compares the files themselves, not the paths, so a running program reached through a link
  // still counts as the installed one.
  if (!installed.empty() && fs::exists(installed, ec) && fs::equivalent(installed, running, ec)) return installed.string();
  // The name test keeps another executable that contains this code, such as a test program, from
  // being put into the timer.
  if (!running.empty() && running.filename() == "tomelin") return running.string();
  if (!installed.empty() && fs::is_regular_file(installed, ec)) return installed.string();
  return std::nullopt;
}

// Returns nothing on success or the first error as text, leaving the steps already done in place.
std::optional<std::string> registerReminders(const ReminderAgent& agent, const Json& list) {
  if (!agent.folder) return "no app data folder";
  std::error_code ec;
  fs::create_directories(*agent.folder, ec);
  if (ec) return ec.message();
  registerNotificationIdentity(*agent.folder);
  removeTimer(agent, kOldTimerUnit);

  auto reminders = remindersFromJson(list);
  // The list is saved before the triggers are worked out, so the check run also sees the new list
  // when no timer is needed.
  if (auto failed = writeFile(*agent.folder / "study-reminders.json", remindersToText(reminders))) return failed;

  auto triggers = triggerTimes(reminders, agent.now());
  // With no future times left the timer is taken away, which counts as success and needs no
  // program path.
  if (triggers.empty()) {
    removeTimer(agent, agent.unit);
    return std::nullopt;
  }
  auto program = agent.programPath();
  if (!program) return "program not found";
  if (auto failed = writeFile(*agent.folder / "study-task.xml", utf16leWithBom(taskXml(triggers, *program))))
    return failed;
  fs::create_directories(agent.unitFolder, ec);
  if (ec) return ec.message();
  if (auto failed = writeFile(agent.unitFolder / (agent.unit + ".service"), serviceUnitText(*program, *agent.folder))) return failed;
  if (auto failed = writeFile(agent.unitFolder / (agent.unit + ".timer"), timerUnitText(triggers))) return failed;
  // The timer is replaced wholesale: read again, kept across log-ins, and restarted with its new times.
  std::string timer = agent.unit + ".timer";
  if (auto failed = agent.timers->systemctl({"daemon-reload"})) return failed;
  if (auto failed = agent.timers->systemctl({"enable", timer})) return failed;
  return agent.timers->systemctl({"restart", timer});
}

// A missing or unreadable file counts as an empty list, so a first run simply finds nothing
// notified yet.
DueCheck findDueReminders(const fs::path& folder, int64_t nowMs) {
  DueCheck check;
  if (auto text = readFile(folder / "study-reminders.json"))
    check.reminders = remindersFromJson(Json::parse(*text, nullptr, false));
  if (auto text = readFile(folder / "study-notified.json")) {
    Json ids = Json::parse(*text, nullptr, false);
    if (ids.is_array())
      for (const Json& id : ids)
        if (id.is_string()) check.notified.push_back(id);
  }
  std::set<std::string> notified(check.notified.begin(), check.notified.end());
  // With the time at 1,000,000,000, a reminder is due from just after 395,200,000 up to and
  // including 1,000,090,000. The margin ahead catches a check that starts slightly before its
  // reminder.
  for (const auto& r : check.reminders)
    if (nowMs - kWeekMs < r.at && r.at <= nowMs + kAheadMs && !notified.count(r.id)) check.due.push_back(r);
  return check;
}

// "Due" and "shown" are separate numbers, since a reminder that was due may have failed to show.
// Problems are listed only when something was due.
std::string checkLogLine(const DueCheck& check, size_t shown, const std::vector<std::string>& problems, int64_t nowMs) {
  std::string message;
  if (check.due.empty()) {
    message = "nothing due among " + std::to_string(check.reminders.size()) + " study times";
  } else {
    message = std::to_string(check.due.size()) + " due, " + std::to_string(shown) + " shown";
    if (!problems.empty()) {
      message += ", problems: ";
      for (size_t i = 0; i < problems.size(); ++i) message += (i ? "; " : "") + problems[i];
    }
  }
  return message + " (at " + std::to_string(nowMs) + " ms)\n";
}

// The file is overwritten, so it holds the last check only.
void writeCheckLog(const fs::path& folder, const std::string& line) { writeFile(folder / "study-check.log", line); }

// Adds all due reminders, whether or not they were shown, to those notified before. Ids no longer
// in the reminder list are dropped, which keeps the file from growing without end, and each id is
// stored once.
void rememberNotified(const fs::path& folder, const DueCheck& check) {
  std::vector<std::string> ids = check.notified;
  for (const auto& r : check.due) ids.push_back(r.id);
  std::set<std::string> current;
  for (const auto& r : check.reminders) current.insert(r.id);
  Json kept = Json::array();
  std::set<std::string> seen;
  for (const auto& id : ids)
    if (current.count(id) && seen.insert(id).second) kept.push_back(id);
  writeFile(folder / "study-notified.json", kept.dump(-1, ' ', false, Json::error_handler_t::replace));
}

}  // namespace tomelin::study
