// Mastery: a Book Map of each finished chapter's key ideas, the book's core message, the reader's goal
// for the book and teach-backs scored against a chapter's ideas. This module holds the state kept in the
// setting "mastery:<book id>", the chapter spans, the requests written for the AI gateway with what is
// kept of their answers, and the small checks the screens rely on. Page texts come from the reader.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/store/store.h"
#include "core/study/ai_gateway.h"
#include "core/study/retain.h"

namespace tomelin::study {

inline constexpr size_t kChapterTextLimit = 60000;  // UTF-16 code units sent of one chapter
inline constexpr size_t kMaxChapterIdeas = 6;
inline constexpr int64_t kPagesPerSpan = 10;        // a book without chapters is cut into spans this long
inline constexpr const char* kNotebookHome = "https://notebooklm.google.com/";

// ---- state ---------------------------------------------------------------------------------------------

// The state is JSON as stored: {v, goal, vision, goalAskedAt, core, chapters, ideas}. Chapter keys are
// "p" and the chapter's first page.
std::string masteryKey(const std::string& bookId);
std::string chapterKey(int64_t startPage);

// Unparsable or missing text gives the empty state; `chapters` that is not an object and `ideas` that is
// not a list become empty; other fields take the stored values over the defaults.
Json readMasteryState(const std::optional<std::string>& text);
Json loadMasteryState(store::StoreHandle& db, const std::string& bookId);

// Reads the newest state, applies the change and writes it; updates of one book run one after another.
Json updateMasteryState(store::StoreHandle& db, const std::string& bookId, const std::function<void(Json&)>& change,
                        const std::string& now);

// Set goal: the trimmed goal when non-empty, else the old one; the vision is kept when none is given,
// else the trimmed text or null; goalAskedAt = now.
Json setMasteryGoal(store::StoreHandle& db, const std::string& bookId, const std::string& goal,
                    const std::optional<std::string>& vision, const std::string& now);
// Skipping the goal prompt: goalAskedAt = now and nothing else.
Json skipMasteryGoal(store::StoreHandle& db, const std::string& bookId, const std::string& now);
// A To Read note becoming the goal: the trimmed note, goalAskedAt kept when set, else now. Nothing is
// written for a blank note or one equal to the goal; returns whether the goal changed.
bool adoptMasteryGoal(store::StoreHandle& db, const std::string& bookId, const std::string& note, const std::string& now);

// ---- chapters ------------------------------------------------------------------------------------------

struct ChapterStart {
  std::string label;
  int64_t page = 0;
};

struct ChapterSpan {
  std::string label;
  int64_t startPage = 0, endPage = 0;
  bool operator==(const ChapterSpan&) const = default;
};

struct PageText {
  int64_t page = 0;
  std::string text;
};

// Starts in 1..total, sorted, repeated pages dropped; none left cuts the book into spans of 10 pages
// "Pages <first>–<last>".
std::vector<ChapterSpan> chapterSpans(std::vector<ChapterStart> starts, int64_t totalPages);
// "[Page <n>]", the text and a blank line per page with text, while the whole stays within the limit.
std::string chapterText(const ChapterSpan& span, const std::vector<PageText>& pages);
// The chapter a finished-chapter report means: the span with that label starting at or before `page`
// (the page before the current screen), else the span holding `page`.
std::optional<ChapterSpan> finishedSpan(const std::vector<ChapterSpan>& spans, const std::string& label, int64_t page);
// Spans ending before the current page whose record has no mappedAt.
std::vector<ChapterSpan> chaptersWaiting(const std::vector<ChapterSpan>& spans, const Json& state, int64_t currentPage);

// ---- the Book Map through the AI -----------------------------------------------------------------------

ActivityRequest mapChapterRequest(const std::string& title, const Json& state, const ChapterSpan& span,
                                  const std::string& text);
// What a mapping answer (none for a refusal or an empty chapter) does to the state: the chapter's old
// ideas replaced by at most 6 new ones, pages clamped to the span, links only to other chapters' ideas,
// the core kept unless a new one came, the chapter record marked mapped (its teach-back kept).
void applyChapterMap(Json& state, const ChapterSpan& span, const std::optional<Json>& answer,
                     const std::function<std::string()>& newId, const std::string& now);
// "i" and 8 hexadecimal characters of a random id.
std::string newIdeaId();

ActivityRequest teachbackRequest(const std::string& title, const ChapterSpan& span, const Json& ideas,
                                 const std::string& explanation);
// The stored teach-back: only covered ids of the chapter's ideas, missed ones among them and not covered,
// the score rounded and clamped to 0..100.
Json scoreTeachback(const Json& ideas, const Json& answer, const std::string& explanation, const std::string& now);
// The ideas of one chapter, in page order.
Json chapterIdeas(const Json& state, const std::string& key);

// "green" from 80, "amber" from 50, "rose" below.
std::string scoreColour(double score);

// Ideas with a non-empty forYou on or before the current page (at least 1), latest first, at most 3.
Json ideasForYou(const Json& state, int64_t currentPage);

// The stored form of a notebook link, or none when it is not an https address with a dotted host.
std::optional<std::string> checkNotebookLink(const std::string& text);

// Chapters being mapped now, by "<book id>:p<start page>": a chapter asked for twice is requested once.
class MappingInFlight {
 public:
  static std::string key(const std::string& bookId, int64_t startPage);
  bool begin(const std::string& key);  // false when it is already in flight
  void end(const std::string& key);
  bool contains(const std::string& key) const;

 private:
  mutable std::mutex mutex_;
  std::set<std::string> keys_;
};

struct MasteryAi {
  AiGateway& gateway;

  // The mapping answer, or none when the model refused.
  std::optional<Json> mapChapter(const std::string& title, const Json& state, const ChapterSpan& span,
                                 const std::string& text);
  // The teach-back to store; AiError "No feedback could be given on that explanation." on a refusal.
  Json teachback(const std::string& title, const ChapterSpan& span, const Json& ideas, const std::string& explanation,
                 const std::string& now);
};

}  // namespace tomelin::study
