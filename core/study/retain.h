// Daroru Vuv: short learning activities about the pages just read. This module holds the model: the
// kinds of activity, the reader's learning settings and presets, when to ask, the passage sent, the
// requests written for the AI gateway with their answer schemas, the validation of what comes back,
// local grading and hints for the objective kinds, and the scoring of explanations checked by the AI.
// The quiz dialog and the collecting of screens live in the user interface; storage is in retain_store.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/study/ai_gateway.h"

namespace tomelin::study {

// ---- kinds -------------------------------------------------------------------------------------------

struct RetainKind {
  const char* id;
  const char* group;
  const char* icon;
  const char* label;
  const char* description;
  bool objective;
};

// The 13 kinds in display order ("Remember", "Understand", "Reflect", "Light touch").
const std::vector<RetainKind>& retainKinds();
const RetainKind* findRetainKind(const std::string& id);
bool isObjectiveKind(const std::string& id);

// ---- learning settings --------------------------------------------------------------------------------

struct RetainConfig {
  std::vector<std::string> kinds = {"mcq"};
  std::vector<std::string> favourites;
  std::string mix = "rotate";       // rotate, random, favourites
  std::string when = "every-page";  // every-page, every-n, chapter-end
  int everyN = 3;                   // 2..20
  int count = 3;                    // 1..5
  std::string difficulty = "medium";      // easy, medium, hard
  std::string strictness = "skippable";   // skippable, must-pass
  bool hints = true;
  bool reviewDeck = true;
  bool showPassage = true;
};

// Each field that is missing or invalid takes the fallback's value; a non-integer everyN or count falls
// back too; anything that is not an object yields the fallback whole.
RetainConfig parseRetainConfig(const Json& value, const RetainConfig& fallback);
// Stored text: one that does not parse yields the fallback whole.
RetainConfig parseRetainConfigText(const std::string& text, const RetainConfig& fallback);
Json retainConfigToJson(const RetainConfig& config);

struct RetainPreset {
  std::string id, name, description;
  RetainConfig config;
  bool builtIn = false;
};
const std::vector<RetainPreset>& builtInPresets();

// ---- when to ask and what to send ---------------------------------------------------------------------

// One screen of pages the reader has moved on from.
struct PendingPage {
  int64_t start = 0, end = 0;
  std::string text;
};
inline constexpr size_t kMaxPendingPages = 40;
inline constexpr size_t kPassagePages = 12;
inline constexpr size_t kMinScreenChars = 400;  // a shorter screen is never collected

bool shouldAsk(const RetainConfig& config, size_t pending, bool atChapterEnd, bool hasToc);

// "Page <n>" or "Pages <a>-<b>".
std::string sessionLabel(const std::vector<PendingPage>& pages);
// The text of the last 12 pages joined by blank lines; trimmed to the end of the reading for the
// explanation kinds.
std::string sessionPassage(const std::vector<PendingPage>& pages, const std::string& kind);
// The latest paragraphs: at least one, and up to 250 words when adding one keeps it within 450.
std::string trimPassageForExplanation(const std::string& text);

// `turn` is the stored rotation counter; `random` gives numbers in [0, 1).
std::string pickKind(const RetainConfig& config, int64_t turn, const std::function<double()>& random);
int itemsFor(const std::string& kind, int count);

// ---- writing an activity ------------------------------------------------------------------------------

struct ActivityRequest {
  Json schema;
  std::string system;
  std::string user;
  std::string effort = "low";
};

// The variants of a kind (explain: explain or summary; teachback: teachback or freerecall; discuss:
// discussion, predict or connect; every other kind is its own).
std::vector<std::string> kindVariants(const std::string& kind);
ActivityRequest activityRequest(const std::string& title, const std::string& passage, const std::string& kind,
                                int count, const std::string& difficulty, const std::string& variant);
Json activitySchema(const std::string& kind);

// What the model answered, in the dialog's own fields, or none when nothing valid is left. The options
// of multiple-choice questions are shuffled here; the matching meanings and the steps get their display
// order ("shown").
std::optional<Json> validateActivity(const std::string& kind, const Json& answer, std::mt19937& random);

// An order of 0..n-1 for display, different from the original when n ≥ 2 (tried up to 5 times when n ≥ 3).
std::vector<int> displayOrder(size_t n, std::mt19937& random);

// ---- grading the objective kinds ----------------------------------------------------------------------

// NFD, marks removed, lower case, everything but letters, digits and spaces blanked, spaces collapsed,
// one leading article removed.
std::string normaliseAnswer(const std::string& text);
bool fillBlankRight(const std::string& reply, const std::string& answer, const std::vector<std::string>& alternatives);
size_t editDistance(const std::string& a, const std::string& b);  // over code points

// One right or wrong per item. Answers per kind: mcq option indexes, truefalse booleans, fillblank texts,
// matching the chosen meanings, order the steps as arranged (a list of texts).
std::vector<bool> gradeActivity(const std::string& kind, const Json& content, const Json& answers);
// The local hint for item `index` (for `order`, the first wrong position) given the reader's answers.
std::string localHint(const std::string& kind, const Json& content, size_t index, const Json& answers);

// ---- explanations checked by the AI -------------------------------------------------------------------

struct ExplanationCheck {
  int score = 0;
  bool passed = false;
  std::vector<std::string> covered, missed, extra;
  std::string feedback;
};
inline constexpr int kPassMark = 60;

ActivityRequest checkRequest(const std::string& passage, const std::string& prompt, const std::vector<std::string>& keyPoints,
                             const std::string& answer);
ExplanationCheck scoreExplanation(const std::vector<std::string>& keyPoints, const Json& answer);
ActivityRequest hintRequest(const std::string& passage, const std::string& prompt, const std::vector<std::string>& keyPoints,
                            const std::string& answer, const std::vector<std::string>& earlierHints);
ActivityRequest modelAnswerRequest(const std::string& passage, const std::string& prompt,
                                   const std::vector<std::string>& keyPoints);
Json explanationCheckToJson(const ExplanationCheck& check);

// ---- through the gateway ------------------------------------------------------------------------------

struct RetainAi {
  AiGateway& gateway;
  std::mt19937& random;

  // None when the model refused or nothing valid came back; AiError for every failure.
  std::optional<Json> writeActivity(const std::string& title, const std::string& passage, const std::string& kind,
                                    int count, const std::string& difficulty, std::string variant = "");
  ExplanationCheck checkExplanation(const std::string& passage, const std::string& prompt,
                                    const std::vector<std::string>& keyPoints, const std::string& answer);
  std::string hint(const std::string& passage, const std::string& prompt, const std::vector<std::string>& keyPoints,
                   const std::string& answer, const std::vector<std::string>& earlierHints);
  std::string modelAnswer(const std::string& passage, const std::string& prompt, const std::vector<std::string>& keyPoints);
};

}  // namespace tomelin::study
