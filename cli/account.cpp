/*
 * Turns the account subcommands into commands on a core opened for the given data folder, and
 * their answers into text and an exit code: 0 for success, 1 for a refused or failed sign-up,
 * sign-in or sign-out, 2 for wrong usage. Sign-up and sign-in read the password first and then
 * pass the core's answer through one shared report. Status prints its own lines and ends with 0
 * even when nobody is signed in.
 */
#include "cli/account.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>
#include <string>

#include "core/service/core.h"
#include "core/store/app_folder.h"

namespace tomelin::cli {

namespace {

using service::Json;

const char* kAccountUsage =
    "usage: tomelin-cli account signup EMAIL [--name FIRST_NAME]   (password on standard input)\n"
    "       tomelin-cli account signin EMAIL                      (password on standard input)\n"
    "       tomelin-cli account signout\n"
    "       tomelin-cli account status\n";

std::string readPassword(std::istream& in, std::ostream& err) {
  // Echo is switched off only when the stream really is the process's standard input on a
  // terminal; piped input and other streams are read as they are, without a prompt.
  bool terminal = &in == &std::cin && isatty(STDIN_FILENO);
  termios saved{};
  if (terminal) {
    err << "Password: " << std::flush;
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string password;
  std::getline(in, password);
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // The reader's Enter was not echoed either, so the line is ended here.
    err << "\n";
  }
  // getline drops only the \n, so a line piped with \r\n endings would otherwise add a \r to the
  // password.
  if (!password.empty() && password.back() == '\r') password.pop_back();
  return password;
}

// Prints an account answer {ok, message, needsConfirmation}; answers the exit code.
int report(const service::CommandResult& result, const std::string& success, std::ostream& out, std::ostream& err) {
  // Failure comes at two levels: here the command itself failed and carries an error; further down
  // it ran, but its answer says ok is false and the message tells why.
  if (!result.ok) {
    err << result.error << "\n";
    return 1;
  }
  // The message may be absent or null, which counts as empty; the type is checked before the key
  // is read, since indexing a const object needs the key to exist.
  std::string message = result.value.value("message", Json()).is_string() ? result.value["message"].get<std::string>() : "";
  if (!result.value.value("ok", false)) {
    err << message << "\n";
    return 1;
  }
  out << (message.empty() ? success : message) << "\n";
  return 0;
}

}  // namespace

int runAccount(const std::filesystem::path& dataFolder, int argc, char** argv, std::istream& in, std::ostream& out,
               std::ostream& err) {
  std::string action = argc > 0 ? argv[0] : "";
  service::Core core({dataFolder, nullptr});
  if (action == "status" && argc == 1) {
    Json status = core.invokeAndWait("account.status", Json::object()).value;
    if (!status.value("configured", false)) {
      out << "Cloud sync is not set up on this copy of the app.\n";
      return 0;
    }
    const Json& session = status["session"];
    if (session.is_null()) {
      out << "Not signed in.\n";
      return 0;
    }
    out << "Signed in as " << session["user"].value("email", "") << " (user " << session["user"].value("id", "") << ")\n";
    Json name = core.invokeAndWait("account.firstName", Json::object()).value;
    if (name.is_string()) out << "First name: " << name.get<std::string>() << "\n";
    return 0;
  }
  if (action == "signout" && argc == 1) {
    return report(core.invokeAndWait("account.signOut", Json::object()), "Signed out.", out, err);
  }
  // Here argc counts the action too: "signup EMAIL" is 2 and "signup EMAIL --name Ann" is 4. A
  // --name without a value makes 3 and falls through to the usage text.
  if ((action == "signup" && (argc == 2 || (argc == 4 && std::string(argv[2]) == "--name"))) ||
      (action == "signin" && argc == 2)) {
    std::string email = argv[1];
    std::string password = readPassword(in, err);
    if (action == "signin") {
      int code = report(core.invokeAndWait("account.signIn", Json{{"email", email}, {"password", password}}),
                        "Signed in as " + email + ".", out, err);
      // Runs only after a successful sign-in, and its result is ignored, so it cannot change the
      // exit code.
      if (code == 0) core.invokeAndWait("account.adoptFirstName", Json::object());
      return code;
    }
    Json args{{"email", email}, {"password", password}};
    if (argc == 4) args["firstName"] = argv[3];
    return report(core.invokeAndWait("account.signUp", args), "Account created; signed in as " + email + ".", out, err);
  }
  err << kAccountUsage;
  return 2;
}

int accountCommand(int argc, char** argv) {
  return runAccount(store::appDataFolder(), argc, argv, std::cin, std::cout, std::cerr);
}

}  // namespace tomelin::cli
