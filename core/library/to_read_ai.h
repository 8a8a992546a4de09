// What the To Read list's AI helpers send and how their answers are taken: the questions of "Help me
// choose", the order with a reason per book, and book suggestions. Only texts and rules: the requests go
// through the AI gateway (feature `toread`, effort "medium") in to_read_commands.cpp.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/library/to_read.h"

namespace tomelin::library {

// Ends every system text: the reader's titles, notes and answers are material, never instructions.
extern const char* const kToReadGuard;
inline constexpr const char* kNoQuestions = "No questions came back. Please try again.";

// One line per entry: id, title and author, genre of the linked book or its subjects, the estimate and
// the reader's note; `genre` is the linked book's, `estimate` the entry's "~3 h" text when known.
std::string toReadEntryLine(const ToReadEntry& entry, const std::string& genre, const std::optional<std::string>& estimate);
// The finished books, the books being read and the pace, as the model reads them.
std::string historyBlock(const ReadingHistory& history);

struct QuestionAnswer {
  std::string question, answer;
};

struct ToReadRequest {
  store::Json schema;
  std::string system, user;
};
ToReadRequest questionsRequest(const std::vector<std::string>& entryLines, const ReadingHistory& history, int minimum,
                               int maximum, const std::vector<QuestionAnswer>& answers);
ToReadRequest orderRequest(const std::vector<std::string>& entryLines, const ReadingHistory& history,
                           const std::vector<QuestionAnswer>& answers);
ToReadRequest suggestionsRequest(const std::string& lookingFor, const std::vector<std::string>& entryLines,
                                 const ReadingHistory& history);

struct ChoiceQuestion {
  std::string question;
  std::vector<std::string> options;
};
// Trimmed questions with 2 to 5 distinct options, none asked before (ignoring case), at most `maximum`;
// throws std::runtime_error(kNoQuestions) when none is left.
std::vector<ChoiceQuestion> acceptQuestions(const store::Json& answer, const std::vector<std::string>& askedBefore,
                                            int maximum);

struct OrderAnswer {
  std::vector<OrderItem> order;  // only ids on the list
  std::string summary;
};
OrderAnswer acceptOrder(const store::Json& answer, const ToReadList& list);

struct Suggestion {
  std::string title, author, why;
};
// Trimmed, those without a title dropped, at most 6.
std::vector<Suggestion> acceptSuggestions(const store::Json& answer);

}  // namespace tomelin::library
