#include "core/library/import/book_import.h"

#include <unicode/coll.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>

#include "core/library/formats/book_facts_reader.h"
#include "core/store/days.h"
#include "core/store/ids.h"
#include "core/store/queries.h"
#include "core/store/sha256.h"

namespace tomelin::library {
namespace fs = std::filesystem;

std::string baseName(std::string_view path) {
  auto cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

std::optional<std::string> supportedExtension(std::string_view fileName) {
  auto dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext(fileName.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (std::find(kBookExtensions.begin(), kBookExtensions.end(), ext) == kBookExtensions.end()) return std::nullopt;
  return ext;
}

namespace {

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("File not found");
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) throw std::runtime_error("Could not read the file");
  return std::move(out).str();
}

void writeWholeFile(const fs::path& file, std::string_view bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw std::runtime_error("Could not write " + file.filename().string());
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("Could not write " + file.filename().string());
}

}  // namespace

BookImportResult importBookFile(ImportContext& ctx, const std::string& path) {
  BookImportResult result;
  result.fileName = baseName(path);
  auto ext = supportedExtension(result.fileName);
  if (!ext) {
    result.status = "unsupported";
    return result;
  }
  fs::path written;
  try {
    const std::string bytes = readWholeFile(path);
    const std::string hash = store::sha256Hex(bytes);
    if (auto existing = store::findBookByHash(ctx.db, hash)) {
      result.status = "duplicate";
      result.title = (*existing)["title"].get<std::string>();
      result.bookId = (*existing)["id"].get<std::string>();
      return result;
    }
    ImportFacts facts = ctx.readBookFacts(bytes, result.fileName);
    std::string genre = ctx.chooseShelf(facts.facts);

    std::string id = store::randomUuid();
    std::string storedPath = "books/" + id + "." + *ext;
    fs::create_directories(ctx.dataFolder / "books");
    written = ctx.dataFolder / storedPath;
    writeWholeFile(written, bytes);

    store::insertBook(ctx.db,
                      {id, facts.title, facts.author, genre, *ext, result.fileName, hash,
                       static_cast<int64_t>(bytes.size()), storedPath, facts.coverData},
                      store::nowIso(ctx.clock));
    result.status = "added";
    result.title = facts.title;
    result.bookId = id;
  } catch (const CopyProtectedError&) {
    result.status = "drm";
  } catch (const std::exception& e) {
    if (!written.empty()) {
      std::error_code ignored;
      fs::remove(written, ignored);
    }
    result.status = "error";
    result.message = e.what();
  }
  return result;
}

std::vector<BookImportResult> importBookFiles(ImportContext& ctx, const std::vector<std::string>& paths,
                                              const ImportProgress& progress, const std::function<bool()>& shouldStop) {
  std::vector<BookImportResult> results;
  for (const auto& path : paths) {
    if (shouldStop && shouldStop()) break;
    if (progress) progress(results.size(), paths.size(), baseName(path));
    results.push_back(importBookFile(ctx, path));
    if (progress) progress(results.size(), paths.size(), std::nullopt);
  }
  return results;
}

std::optional<std::vector<DirectoryEntry>> listDirectoryOnDisk(const std::string& path) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return std::nullopt;
  std::vector<DirectoryEntry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    std::error_code typeError;
    entries.push_back({it->path().filename().string(), it->is_directory(typeError), it->is_regular_file(typeError)});
  }
  return entries;
}

namespace {

// Digit runs compare as numbers; letters without regard to case or accents.
class NaturalOrder {
 public:
  NaturalOrder() {
    UErrorCode status = U_ZERO_ERROR;
    collator_.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) throw std::runtime_error("Could not set up name ordering");
    collator_->setStrength(icu::Collator::PRIMARY);
    collator_->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  }
  bool operator()(const DirectoryEntry& a, const DirectoryEntry& b) const {
    UErrorCode status = U_ZERO_ERROR;
    return collator_->compareUTF8(a.name, b.name, status) == UCOL_LESS;
  }

 private:
  std::shared_ptr<icu::Collator> collator_;
};

std::string childPath(const std::string& parent, const std::string& name) {
  std::string trimmed = parent;
  while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
  return trimmed + (parent.find('\\') != std::string::npos ? "\\" : "/") + name;
}

void walkFolder(const std::string& folder, int depth, const std::vector<DirectoryEntry>& entries,
                const ListDirectory& list, const NaturalOrder& order, std::vector<std::string>& out) {
  std::vector<DirectoryEntry> sorted = entries;
  std::stable_sort(sorted.begin(), sorted.end(), order);
  for (const auto& entry : sorted) {
    if (entry.name.empty() || entry.name[0] == '.') continue;
    std::string path = childPath(folder, entry.name);
    if (entry.isDirectory) {
      if (depth + 1 > 8) continue;
      if (auto children = list(path)) walkFolder(path, depth + 1, *children, list, order, out);
    } else if (entry.isFile && supportedExtension(entry.name)) {
      out.push_back(path);
    }
  }
}

}  // namespace

std::vector<std::string> collectBookFiles(const std::vector<std::string>& paths, const ListDirectory& list) {
  NaturalOrder order;
  std::vector<std::string> found;
  for (const auto& path : paths) {
    if (supportedExtension(baseName(path))) {
      found.push_back(path);
      continue;
    }
    auto entries = list(path);
    if (!entries) {
      found.push_back(path);
      continue;
    }
    walkFolder(path, 0, *entries, list, order, found);
  }
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (auto& path : found)
    if (seen.insert(path).second) unique.push_back(std::move(path));
  return unique;
}

namespace {

std::string quotedList(const std::vector<std::string>& names) {
  std::string list;
  for (size_t i = 0; i < 3 && i < names.size(); ++i) list += (i ? ", \"" : "\"") + names[i] + "\"";
  return list + " and " + std::to_string(names.size() - 3) + " more";
}

}  // namespace

ImportNotice summarizeImport(const std::vector<BookImportResult>& results) {
  ImportNotice notice;
  std::vector<std::string> duplicates, protectedFiles, unsupported;
  std::vector<const BookImportResult*> errors;
  for (const auto& r : results) {
    if (r.status == "added") ++notice.added;
    else if (r.status == "duplicate") duplicates.push_back(r.title.value_or(r.fileName));
    else if (r.status == "drm") protectedFiles.push_back(r.fileName);
    else if (r.status == "unsupported") unsupported.push_back(r.fileName);
    else if (r.status == "error") errors.push_back(&r);
  }
  auto group = [&](const std::vector<std::string>& names, auto single, auto plural) {
    if (names.size() >= 4) notice.notes.push_back(plural(std::to_string(names.size()), quotedList(names)));
    else
      for (const auto& n : names) notice.notes.push_back(single(n));
  };
  group(
      duplicates, [](const std::string& t) { return "\"" + t + "\" is already in your library, so it was skipped."; },
      [](const std::string& n, const std::string& l) {
        return n + " books were already in your library, so they were skipped: " + l + ".";
      });
  group(
      protectedFiles,
      [](const std::string& f) {
        return "\"" + f +
               "\" is protected by DRM (copy protection), so Tomelin can't open it. Try a DRM-free copy of the book.";
      },
      [](const std::string& n, const std::string& l) {
        return n + " books are protected by DRM (copy protection), so Tomelin can't open them: " + l + ".";
      });
  group(
      unsupported,
      [](const std::string& f) {
        return "\"" + f + "\" isn't a supported file type. Supported: EPUB, PDF, MOBI, AZW3, FB2, CBZ, TXT.";
      },
      [](const std::string& n, const std::string& l) {
        return n + " files aren't a supported type (EPUB, PDF, MOBI, AZW3, FB2, CBZ, TXT): " + l + ".";
      });
  for (const auto* e : errors)
    notice.notes.push_back("\"" + e->fileName + "\" couldn't be read (" + e->message.value_or("") + ").");
  return notice;
}

std::string stoppedNote(size_t notAdded) {
  return "Stopped: " + std::to_string(notAdded) + (notAdded == 1 ? " book was" : " books were") +
         " not added. Add them again any time; books already in your library are skipped.";
}

std::optional<fs::path> storedFile(const fs::path& dataFolder, const std::string& storedPath) {
  fs::path stored = fs::path(storedPath).lexically_normal();
  auto first = stored.begin();
  if (stored.is_absolute() || first == stored.end() || *first != "books" || std::next(first) == stored.end() ||
      stored.string().find("..") != std::string::npos)
    return std::nullopt;
  return dataFolder / stored;
}

void removeBook(store::StoreHandle& db, const fs::path& dataFolder, const std::string& bookId, const std::string& now) {
  auto book = store::getBook(db, bookId);
  db.execute("UPDATE books SET deleted_at = $1, updated_at = $1 WHERE id = $2", {now, bookId});
  if (!book || !(*book)["stored_path"].is_string()) return;
  // Only the program's own copy is deleted; the reader's original file is never touched.
  if (auto file = storedFile(dataFolder, (*book)["stored_path"].get<std::string>())) {
    std::error_code ignored;
    fs::remove(*file, ignored);
  }
}

store::Rows libraryList(store::StoreHandle& db) {
  store::Rows rows = db.select(
      "SELECT b.*, "
      "(SELECT COUNT(*) FROM pages_read p WHERE p.book_id = b.id) AS pages_read_count, "
      "(SELECT MAX(read_at) FROM pages_read p WHERE p.book_id = b.id) AS last_read_at, "
      "(SELECT page FROM reading_positions r WHERE r.book_id = b.id) AS current_page, "
      "(SELECT NULLIF(value, '') FROM settings s WHERE s.key = 'book_started:' || b.id) AS started_at "
      "FROM books b WHERE b.deleted_at IS NULL ORDER BY b.added_at DESC");
  return rows;
}

}  // namespace tomelin::library
