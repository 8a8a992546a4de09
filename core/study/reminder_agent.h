// The study reminder agent's files and schedule: the list of study times kept in the data folder, the task
// definition (study-task.xml, UTF-16 LE), and the systemd user timer that starts "tomelin --study-check" at
// each upcoming study time, even while the program is closed. Also the check run's bookkeeping (which
// reminders are due, which were shown, the log line). Not here: showing notifications (host/study_check.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tomelin::study {

inline constexpr const char* kTaskName = "Tomelin study reminders";
inline constexpr const char* kOldTaskName = "Tomely study reminders";
inline constexpr const char* kTimerUnit = "tomelin-study-reminders";  // .timer and .service
inline constexpr const char* kOldTimerUnit = "tomely-study-reminders";
inline constexpr size_t kMaxTriggers = 40;

// `systemctl --user` and nothing else; tests hand in a fake.
class UserTimers {
 public:
  virtual ~UserTimers() = default;
  // Nothing on success, else the failure's text (systemctl's error output, trimmed).
  virtual std::optional<std::string> systemctl(const std::vector<std::string>& args) = 0;
};

class SystemctlUserTimers final : public UserTimers {
 public:
  std::optional<std::string> systemctl(const std::vector<std::string>& args) override;
};

struct ReminderRecord {
  std::string id;
  int64_t at = 0;
  std::string local, title, body;
};

// Reads records leniently: anything that is not a list reads as empty, entries of the wrong shape are left out.
std::vector<ReminderRecord> remindersFromJson(const nlohmann::json& list);
// Compact JSON with the keys in the order id, at, local, title, body.
std::string remindersToText(const std::vector<ReminderRecord>& list);

// The `local` texts that get a trigger: upcoming (after now), of the exact shape YYYY-MM-DDTHH:MM:SS, in
// time order, without repeats, at most 40.
std::vector<std::string> triggerTimes(const std::vector<ReminderRecord>& list, int64_t nowMs);

// The task definition as text, and the same text as UTF-16 LE after a byte-order mark.
std::string taskXml(const std::vector<std::string>& triggers, const std::string& programPath);
std::string utf16leWithBom(const std::string& utf8);

// The timer and service units for the triggers (OnCalendar= per trigger, Persistent=true).
std::string timerUnitText(const std::vector<std::string>& triggers);
// The service runs the check on the data folder the list was stored in.
std::string serviceUnitText(const std::string& programPath, const std::filesystem::path& folder);

// Where user units live: $XDG_CONFIG_HOME/systemd/user, else ~/.config/systemd/user.
std::filesystem::path userUnitFolder();

// The notification icon (a 128 × 128 RGBA PNG), written into the folder when missing; failures are ignored.
void registerNotificationIdentity(const std::filesystem::path& folder);
std::string notificationIconPng();

struct ReminderAgent {
  std::optional<std::filesystem::path> folder;  // the data folder; none = "no app data folder"
  std::filesystem::path unitFolder = userUnitFolder();
  std::string unit = kTimerUnit;  // the timer's name, without ".timer"
  UserTimers* timers = nullptr;
  std::function<int64_t()> now;
  std::function<std::optional<std::string>()> programPath;  // none = "program not found"
};

// The program the timer starts: the running program when it is the desktop program, else the installed
// copy; the installed location's spelling when both are the same file.
std::optional<std::string> desktopProgramPath();

// Stores the list and (re)creates the timer for its upcoming study times, or removes it when there are
// none. Answers nothing on success, else the failure's text.
std::optional<std::string> registerReminders(const ReminderAgent& agent, const nlohmann::json& list);

// The check run's bookkeeping.
struct DueCheck {
  std::vector<ReminderRecord> reminders;  // as stored
  std::vector<std::string> notified;      // as stored
  std::vector<ReminderRecord> due;        // within seven days back and 90 seconds ahead, not yet notified
};
DueCheck findDueReminders(const std::filesystem::path& folder, int64_t nowMs);
std::string checkLogLine(const DueCheck& check, size_t shown, const std::vector<std::string>& problems, int64_t nowMs);
void writeCheckLog(const std::filesystem::path& folder, const std::string& line);
// Adds the due ids to the notified list and keeps only ids still in the reminder list (failures ignored).
void rememberNotified(const std::filesystem::path& folder, const DueCheck& check);

}  // namespace tomelin::study
