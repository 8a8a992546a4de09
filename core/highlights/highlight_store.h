// A reader's highlights as stored rows: loading a book's list and every change the reader page makes to
// it (create, reshape, recolour, delete, restore), written in one transaction per change so that a change
// is either all there or not at all. Drawing, selections, merging and undo live in the user interface.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/store/store.h"

namespace tomelin::highlights {

using Json = nlohmann::json;

// The eight highlighter colours, in the order they are offered.
const std::vector<std::string>& colorNames();
bool isColor(const std::string& name);

// Stored passages are at most this many characters: white space collapsed and trimmed, and a longer text
// keeps its first 999 characters followed by "…".
inline constexpr size_t kMaxTextChars = 1000;
std::string passageText(const std::string& text);

// True for "<tag>o<start>-<end>" (text) and "<tag>p<page>:<start>-<end>" (PDF page) anchors.
bool isAnchor(const std::string& anchor);

// The book's highlights that are not deleted, in reading order: objects with id, book_id, anchor, color,
// text, page, sort_key, created_at, updated_at.
Json loadHighlights(store::StoreHandle& db, const std::string& bookId);

// One change of the reader page, as a list of steps applied in order in one transaction:
//   {"op": "create", anchor, color, text, page, sortKey}   → a new row with a fresh id
//   {"op": "reshape", id, anchor, text, page, sortKey}
//   {"op": "recolor", id, color}
//   {"op": "delete", id}                                   → soft delete (deleted_at = updated_at = now)
//   {"op": "restore", id, anchor, color, text, page, sortKey} → the row as it was, undeleted (undo)
// Answers the ids of the created rows, in order. A step that names a highlight of another book, an
// unknown colour or an unreadable anchor fails the whole change and nothing is written.
std::vector<std::string> applyChange(store::StoreHandle& db, const std::string& bookId, const Json& steps,
                                     const std::string& now, const std::function<std::string()>& makeId);

}  // namespace tomelin::highlights
