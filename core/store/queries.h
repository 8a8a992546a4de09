// The queries several parts of the program share: pages, seconds, goals, books and positions.
// Writes take the caller's ISO time as `now`. Each statement stands alone (no multi-statement transactions).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/store/store.h"

namespace tomelin::store {

struct GoalEntry {
  std::string effectiveDate;
  int64_t pages;
};

struct NewBook {
  std::string id, title, author, genre, format, fileName, fileHash;
  int64_t fileSize = 0;
  std::string storedPath;
  std::optional<std::string> coverData;
};

std::vector<int64_t> pagesReadOf(StoreHandle& db, const std::string& book);
// One insert per page; a page already read keeps its first row.
void insertPages(StoreHandle& db, const std::string& book, const std::vector<int64_t>& pages,
                 const std::string& readAt, const std::string& localDay, const std::string& device);
std::map<std::string, int64_t> pagesPerDay(StoreHandle& db);
// Adds seconds per local day to reading_time and per page to page_time for this device.
void addTime(StoreHandle& db, const std::string& book, const std::string& device,
             const std::map<std::string, int64_t>& secondsByDay, const std::map<int64_t, int64_t>& secondsByPage,
             const std::string& now);
std::map<std::string, int64_t> secondsPerDay(StoreHandle& db);
void markFinished(StoreHandle& db, const std::string& book, const std::string& now);
int64_t finishedOrdinal(StoreHandle& db, const std::string& book);
int64_t finishedCount(StoreHandle& db);
std::vector<GoalEntry> goalLog(StoreHandle& db);
// Stores round(pages) clamped to 1…10000 from the given day on; answers the stored number.
int64_t setGoal(StoreHandle& db, double pages, const std::string& effectiveDay, const std::string& now);
bool hasGoal(StoreHandle& db);
std::optional<Json> findBookByHash(StoreHandle& db, const std::string& hash);
void insertBook(StoreHandle& db, const NewBook& book, const std::string& now);
void renameBook(StoreHandle& db, const std::string& book, const std::string& title, const std::string& now);
std::optional<Json> getBook(StoreHandle& db, const std::string& book);
void setBookLayout(StoreHandle& db, const std::string& book, int64_t totalPages, const std::string& sectionChars,
                   const std::string& now);
void touchOpened(StoreHandle& db, const std::string& book, const std::string& now);
std::optional<Json> getPosition(StoreHandle& db, const std::string& book);
void savePosition(StoreHandle& db, const std::string& book, const std::string& cfi, int64_t page,
                  const std::string& now);
void softDeleteBook(StoreHandle& db, const std::string& book, const std::string& now);

}  // namespace tomelin::store
