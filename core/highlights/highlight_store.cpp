/*
 * Reads a book's highlights and applies lists of changes to them. applyChange takes each step in
 * turn, checks its fields with the small step helpers and runs one statement for it, all within
 * one transaction call. Passages are tidied and shortened by passageText before they are stored,
 * and anchors and colours must pass isAnchor and isColor. Deleting only marks a row, which is why
 * reading filters on deleted_at and a later step can restore it.
 */
#include "core/highlights/highlight_store.h"

#include <algorithm>
#include <regex>

#include "core/service/registry.h"

namespace tomelin::highlights {

using service::CommandError;

const std::vector<std::string>& colorNames() {
  static const std::vector<std::string> names = {"red",  "orange", "yellow", "green",
                                                 "blue", "indigo", "violet", "pink"};
  return names;
}

bool isColor(const std::string& name) {
  const auto& names = colorNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Collapses white space, then limits the length. A gap is written just before the next visible
// character, so none remains at either end: "  a \n b " becomes "a b".
std::string passageText(const std::string& text) {
  std::string collapsed;
  collapsed.reserve(text.size());
  bool space = false;
  for (unsigned char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      space = true;
      continue;
    }
    if (space && !collapsed.empty()) collapsed += ' ';
    space = false;
    collapsed += static_cast<char>(c);
  }
  // Characters are counted as code points: a byte that is not a continuation byte starts one.
  size_t chars = 0;
  size_t cut = std::string::npos;
  for (size_t i = 0; i < collapsed.size(); ++i) {
    if ((static_cast<unsigned char>(collapsed[i]) & 0xC0) == 0x80) continue;
    // Remembers where the last allowed character starts, since the ellipsis takes its place. With
    // a limit of 5, "abcdefg" is cut at index 4 and gives "abcd…", while "abcde" stays whole.
    // Cutting at a character start never splits a UTF-8 sequence.
    if (chars == kMaxTextChars - 1) cut = i;
    if (++chars > kMaxTextChars) return collapsed.substr(0, cut) + "\u2026";
  }
  return collapsed;
}

// Two forms pass, each after a prefix without a colon: "x:o12-40" and, with one more number,
// "x:p3:12-40". The whole string must match.
bool isAnchor(const std::string& anchor) {
  static const std::regex text(R"(^[^:]*:o\d+-\d+$)");
  static const std::regex pdf(R"(^[^:]*:p\d+:\d+-\d+$)");
  return std::regex_match(anchor, text) || std::regex_match(anchor, pdf);
}

Json loadHighlights(store::StoreHandle& db, const std::string& bookId) {
  Json list = Json::array();
  for (auto& row : db.select("SELECT id, book_id, anchor, color, text, page, sort_key, created_at, updated_at "
                             "FROM highlights WHERE book_id = $1 AND deleted_at IS NULL ORDER BY sort_key, created_at",
                             {bookId}))
    list.push_back(std::move(row));
  return list;
}

namespace {

std::string stepString(const Json& step, const char* name) {
  auto it = step.find(name);
  if (it == step.end() || !it->is_string()) throw CommandError(std::string("Missing argument: ") + name);
  return it->get<std::string>();
}

// A number written as 3.0 is refused too, because JSON parsing makes it a floating-point value.
int64_t stepNumber(const Json& step, const char* name) {
  auto it = step.find(name);
  if (it == step.end() || !it->is_number_integer()) throw CommandError(std::string("Missing argument: ") + name);
  return it->get<int64_t>();
}

std::string stepColor(const Json& step) {
  std::string color = stepString(step, "color");
  if (!isColor(color)) throw CommandError("Unknown highlight color: " + color);
  return color;
}

std::string stepAnchor(const Json& step) {
  std::string anchor = stepString(step, "anchor");
  if (!isAnchor(anchor)) throw CommandError("Not a highlight anchor: " + anchor);
  return anchor;
}

// A step may only touch a highlight of the book the change is for.
std::string ownHighlight(store::StoreHandle& db, const std::string& bookId, const Json& step) {
  std::string id = stepString(step, "id");
  // Marked rows are found as well, which restore depends on. A highlight of another book gets the
  // same message as a missing one.
  auto rows = db.select("SELECT book_id FROM highlights WHERE id = $1", {id});
  if (rows.empty() || rows[0]["book_id"] != bookId) throw CommandError("This highlight is no longer there");
  return id;
}

}  // namespace

std::vector<std::string> applyChange(store::StoreHandle& db, const std::string& bookId, const Json& steps,
                                     const std::string& now, const std::function<std::string()>& makeId) {
  if (!steps.is_array()) throw CommandError("Invalid argument: steps");
  std::vector<std::string> created;
  db.transaction([&] {
    // Steps run in list order, so a later one works on what earlier ones left behind.
    for (const Json& step : steps) {
      if (!step.is_object()) throw CommandError("Invalid argument: steps");
      std::string op = stepString(step, "op");
      if (op == "create") {
        auto book = db.select("SELECT 1 FROM books WHERE id = $1 AND deleted_at IS NULL", {bookId});
        if (book.empty()) throw CommandError("This book is no longer in your library.");
        std::string id = makeId();
        // The helpers check the fields while the parameters are built, so a bad one throws before
        // this insert runs. Created and updated times share $8 and start out equal.
        db.execute("INSERT INTO highlights (id, book_id, anchor, color, text, page, sort_key, created_at, updated_at) "
                   "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $8)",
                   {id, bookId, stepAnchor(step), stepColor(step), passageText(stepString(step, "text")),
                    stepNumber(step, "page"), stepNumber(step, "sortKey"), now});
        // Ids are collected in the order of the create steps, so a caller can match them up; other
        // steps add none.
        created.push_back(id);
      } else if (op == "reshape") {
        std::string id = ownHighlight(db, bookId, step);
        // On a highlight already marked as deleted this changes nothing and raises no error; the
        // same holds for recolor and delete.
        db.execute("UPDATE highlights SET anchor = $1, text = $2, page = $3, sort_key = $4, updated_at = $5 "
                   "WHERE id = $6 AND deleted_at IS NULL",
                   {stepAnchor(step), passageText(stepString(step, "text")), stepNumber(step, "page"),
                    stepNumber(step, "sortKey"), now, id});
      } else if (op == "recolor") {
        std::string id = ownHighlight(db, bookId, step);
        db.execute("UPDATE highlights SET color = $1, updated_at = $2 WHERE id = $3 AND deleted_at IS NULL",
                   {stepColor(step), now, id});
      } else if (op == "delete") {
        std::string id = ownHighlight(db, bookId, step);
        // Keeps the first deletion time, as a second delete no longer matches the row.
        db.execute("UPDATE highlights SET deleted_at = $1, updated_at = $1 WHERE id = $2 AND deleted_at IS NULL",
                   {now, id});
      } else if (op == "restore") {
        std::string id = ownHighlight(db, bookId, step);
        // Has no filter on deleted_at, since its target is normally a marked row. The step must
        // carry the full content, which overwrites what the row held; created_at stays, so ties in
        // sort_key keep their order.
        db.execute("UPDATE highlights SET anchor = $1, color = $2, text = $3, page = $4, sort_key = $5, "
                   "deleted_at = NULL, updated_at = $6 WHERE id = $7",
                   {stepAnchor(step), stepColor(step), passageText(stepString(step, "text")),
                    stepNumber(step, "page"), stepNumber(step, "sortKey"), now, id});
      } else {
        // Thrown inside the transaction call, so an unknown word stops the steps after it as well.
        throw CommandError("Unknown highlight change: " + op);
      }
    }
  });
  return created;
}

}  // namespace tomelin::highlights
