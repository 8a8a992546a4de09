// tomelin-cli: the companion command-line tool. It links the same core as the desktop program and works
// on the same application data folder. Output is plain and scriptable; failures exit non-zero.
#include <cstdio>
#include <iostream>
#include <string>

#include "cli/achievements.h"
#include "cli/account.h"
#include "cli/sync.h"
#include "cli/library.h"
#include "cli/classify.h"
#include "cli/deck.h"
#include "cli/facts.h"
#include "cli/highlights.h"
#include "cli/quiz.h"
#include "cli/serve.h"
#include "cli/speak.h"
#include "cli/stats.h"
#include "cli/update.h"
#include "core/service/core.h"
#include "core/service/memory.h"
#include "core/store/app_folder.h"

namespace {

// Printed to standard output when help is asked for and to standard error when the command line is
// wrong. The compiler joins the pieces into one string, so each line needs its own \n. The
// dispatch in main does not read this text: a new command has to be added in both places.
const char* kUsage =
    "usage: tomelin-cli <command> [arguments]\n"
    "\n"
    "commands:\n"
    "  exec '<json>'   run one core command {\"name\": …, \"args\": {…}} and print its answer as JSON\n"
    "  facts FILE…   print the facts read from each book file, one JSON line per file\n"
    "  serve [--port N]   browser mode: serve the program on 127.0.0.1 (port 0 or none picks a free one)\n"
    "  import PATH…   add book files and folders to the library and print the summary\n"
    "  books   list the library: id, title, author, genre, format (tab-separated)\n"
    "  search QUERY   print the titles of the matching books, best match first, one a line\n"
    "  classify [--online] FILE…   print each book's title and genre with the rule step that decided it\n"
    "  stats   print today's statistics (pages, goal, streaks, totals, charts) as JSON\n"
    "  highlights [--book TITLE] [--format md|json]   print a book's highlights and notes (every book's\n"
    "      highlights without --book)\n"
    "  speak [--voice ID] [--rate R] --out FILE.wav TEXT   say TEXT into a WAV file and print each word's\n"
    "        start and end in milliseconds as JSON lines\n"
    "  quiz --book TITLE --pages A-B [--kind KIND]   ask Daroru Vuv about those pages of a book and print the\n"
    "      activity as JSON (needs the account to be signed in)\n"
    "  deck [--book TITLE]   print each book's review cards due now and the later cards with their next\n"
    "      times as JSON\n"
    "  achievements   print the unlocked achievements, XP, level and current challenges as JSON\n"
    "  account signup EMAIL [--name NAME] | signin EMAIL | signout | status   the account on the cloud\n"
    "      (the password is read from standard input)\n"
    "  update check | install   the newer release on offer, or download, check and install it\n"
    "  sync   sync the library with the signed-in account and print what went each way per table\n";

// Runs one core command given as JSON text and answers the exit code: 0 with the result on
// standard output, or 1 with a message on standard error, both for a malformed request and for a
// command that fails.
int exec(const std::string& text) {
  using tomelin::service::Json;
  // With exceptions turned off, bad JSON comes back as a discarded value, which the next check
  // catches.
  Json request = Json::parse(text, nullptr, false);
  // The order matters: looking up a key by name is valid only on an object, and `contains` keeps
  // the lookup from adding a missing "name" as null. This all happens before the Core is opened,
  // so a malformed request never reaches the data folder.
  if (request.is_discarded() || !request.is_object() || !request.contains("name") || !request["name"].is_string()) {
    std::cerr << "The command must be JSON of the form {\"name\": …, \"args\": {…}}\n";
    return 1;
  }
  tomelin::service::Core core({tomelin::store::appDataFolder(), nullptr});
  // "args" may be left out: {"name": "library.list"} runs with an empty object.
  auto result = core.invokeAndWait(request["name"].get<std::string>(), request.value("args", Json::object()));
  if (!result.ok) {
    std::cerr << result.error << "\n";
    return 1;
  }
  // Prints compact JSON on one line, since line breaks inside strings are escaped. Non-ASCII text
  // stays as UTF-8, and invalid bytes become the replacement character, where the default handler
  // would throw.
  std::cout << result.value.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
  return 0;
}

}  // namespace

// Picks the command by the first argument and returns its result as the exit code. A line whose
// name or argument count does not fit falls through to the usage text at the end.
int main(int argc, char** argv) {
  tomelin::service::keepFreedMemoryForReuse();
  std::string command = argc > 1 ? argv[1] : "";
  // The JSON must arrive as a single argument; unquoted, the shell may split it at spaces, and the
  // count then no longer fits.
  if (command == "exec" && argc == 3) return exec(argv[2]);
  // A name can match only when argc is at least 2, so argc - 2 is never negative. The command
  // receives just its own arguments, and a count of 0 is left for it to handle, as importCommand
  // and searchCommand do.
  if (command == "facts") return tomelin::cli::factsCommand(argc - 2, argv + 2);
  if (command == "speak") return tomelin::cli::speakCommand(argc - 2, argv + 2);
  if (command == "serve") return tomelin::cli::serveCommand(argc - 2, argv + 2);
  if (command == "import") return tomelin::cli::importCommand(argc - 2, argv + 2);
  // Commands without arguments check the count here, so `books extra` prints the usage and answers
  // 2.
  if (command == "books" && argc == 2) return tomelin::cli::booksCommand();
  if (command == "search") return tomelin::cli::searchCommand(argc - 2, argv + 2);
  if (command == "classify") return tomelin::cli::classifyCommand(argc - 2, argv + 2);
  if (command == "account") return tomelin::cli::accountCommand(argc - 2, argv + 2);
  if (command == "update") return tomelin::cli::updateCommand(argc - 2, argv + 2);
  if (command == "sync") return tomelin::cli::syncCommand(argc - 2, argv + 2);
  if (command == "stats" && argc == 2) return tomelin::cli::statsCommand();
  if (command == "highlights") return tomelin::cli::highlightsCommand(argc - 2, argv + 2);
  if (command == "quiz") return tomelin::cli::quizCommand(argc - 2, argv + 2);
  if (command == "deck") return tomelin::cli::deckCommand(argc - 2, argv + 2);
  if (command == "achievements" && argc == 2) return tomelin::cli::achievementsCommand();
  if (command == "--help" || command == "-h" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  // Reached with no command, an unknown one or a wrong argument count; 2 sets a usage error apart
  // from the 1 that exec and the library commands answer for a failure.
  std::cerr << kUsage;
  return 2;
}
