// The title repair pass run when the library page first appears: books whose stored title is a
// placeholder ("Untitled", "Microsoft Word - …") get the title hidden in their file name, and their shelf
// is chosen again from the new facts.
#pragma once

#include <filesystem>
#include <functional>

#include "core/library/formats/book_facts.h"
#include "core/store/clock.h"
#include "core/store/store.h"

namespace tomelin::library {

struct TitleRepairContext {
  store::StoreHandle& db;
  std::filesystem::path dataFolder;
  const store::Clock& clock;
  std::function<BookFacts(const std::filesystem::path& file)> readFacts;  // throws when unreadable
  std::function<std::string(const BookFacts& facts)> chooseShelf;
};

// Answers how many books got a new title.
int repairBookTitles(TitleRepairContext& ctx);

}  // namespace tomelin::library
