/*
 * Turns file and folder paths into rows of the books table, each backed by the program's own copy
 * in the "books" folder. collectBookFiles flattens the paths, importBookFiles hands them one by
 * one to importBookFile, and summarizeImport words the outcome. Folder and table are kept in step
 * by a file lock: a copy is locked before its first byte is written and stays so until its row is
 * committed, and removeOrphanCopies deletes a file only after taking that lock itself. The hash of
 * the content, not the path, decides whether a book is already there.
 */
#include "core/library/import/book_import.h"

#include <unicode/coll.h>
#include <unicode/unistr.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <set>

#include "core/library/formats/book_facts_reader.h"
#include "core/library/formats/book_file.h"
#include "core/library/view/covers.h"
#include "core/store/days.h"
#include "core/store/ids.h"
#include "core/store/queries.h"
#include "core/store/sha256.h"

namespace tomelin::library {
namespace fs = std::filesystem;

// Both separators count on every platform, so "C:\Books\a.epub" gives "a.epub". A path that ends
// in a separator gives an empty string.
std::string baseName(std::string_view path) {
  auto cut = path.find_last_of("\\/");
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// Expects a bare name such as baseName returns, because the last dot of a whole path could sit in
// a folder name. "Novel.EPUB" gives "epub"; a name without a dot, or ending in one, gives none.
std::optional<std::string> supportedExtension(std::string_view fileName) {
  auto dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  std::string ext(fileName.substr(dot + 1));
  // The parameter is unsigned char because tolower is undefined for negative values, which the
  // bytes of a non-ASCII name can be when char is signed.
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (std::find(kBookExtensions.begin(), kBookExtensions.end(), ext) == kBookExtensions.end()) return std::nullopt;
  return ext;
}

namespace {

// Takes the 8-4-4-4-12 form in lower case only: 32 hex digits plus dashes at positions 8, 13, 18
// and 23 make 36 characters. An upper-case digit is refused.
bool isUuid(std::string_view text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

constexpr std::string_view kPartSuffix = ".part";

// "<id>.<ext>" (a stored copy) or "<id>.<ext>.part" (a copy being written); anything else in the folder
// is not the import's.
enum class CopyName { Other, Stored, Part };
// The suffix is cut off first, so both kinds pass the same id and extension test: "<id>.epub.part"
// becomes "<id>.epub" and is a Part. The split is at the first dot, so "<id>.old.epub" has the
// extension "old.epub" and is Other.
CopyName copyName(std::string_view name) {
  CopyName kind = CopyName::Stored;
  if (name.size() > kPartSuffix.size() && name.substr(name.size() - kPartSuffix.size()) == kPartSuffix) {
    kind = CopyName::Part;
    name.remove_suffix(kPartSuffix.size());
  }
  auto dot = name.find('.');
  if (dot == std::string_view::npos || !isUuid(name.substr(0, dot))) return CopyName::Other;
  auto ext = name.substr(dot + 1);
  if (std::find(kBookExtensions.begin(), kBookExtensions.end(), ext) == kBookExtensions.end()) return CopyName::Other;
  return kind;
}

// The error number comes in as an argument because building the message may itself change errno.
[[noreturn]] void writeFailed(const std::string& name, int error) {
  throw std::runtime_error("Could not write " + name + ": " + std::strerror(error));
}

// The copy of a book in the "books" folder while it is added. It is written under "<name>.part" and
// holds an exclusive lock on the file until the row is in, so the orphan sweep of another process can
// tell a copy being added from one left behind by an import that was killed. Unless kept, the file is
// removed again.
class StagedCopy {
 public:
  StagedCopy(const fs::path& folder, const std::string& name, std::string_view bytes)
      : final_(folder / name), part_(folder / (name + std::string(kPartSuffix))) {
    for (int attempt = 0; fd_ < 0; ++attempt) {
      // O_EXCL refuses a name that already exists instead of writing over that file.
      fd_ = ::open(part_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd_ < 0) writeFailed(name, errno);
      current_ = part_;
      struct stat info {};
      // A sweep may have removed the new file before the lock was taken; start it again.
      if (::flock(fd_, LOCK_EX) != 0 || ::fstat(fd_, &info) != 0 || info.st_nlink == 0) {
        ::close(fd_);
        fd_ = -1;
        // Attempts run from 0 to 3, so a file that keeps being swept away before it is locked is
        // created four times at most.
        if (attempt == 3) throw std::runtime_error("Could not write " + name);
      }
    }
    // One write may take fewer bytes than asked, so the loop goes on from where the last one
    // ended. An interrupted call is repeated, and a call that writes nothing is reported as a full
    // disk.
    for (size_t done = 0; done < bytes.size();) {
      ssize_t n = ::write(fd_, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) writeFailed(name, n < 0 ? errno : ENOSPC);
      done += static_cast<size_t>(n);
    }
    // On disk before the row that names it is committed.
    if (::fsync(fd_) != 0) writeFailed(name, errno);
  }
  // The file is removed while the lock is still held, under whichever name it has by then. This
  // also covers a failure after publish, when the copy already carries its stored name but its row
  // did not go in.
  ~StagedCopy() {
    if (!kept_) {
      std::error_code ignored;
      fs::remove(current_, ignored);
    }
    if (fd_ >= 0) ::close(fd_);  // releases the lock
  }
  StagedCopy(const StagedCopy&) = delete;
  StagedCopy& operator=(const StagedCopy&) = delete;

  // Gives the copy its stored name; called inside the transaction that inserts its row.
  void publish() {
    std::error_code ec;
    // Renaming leaves the open descriptor on the same file, so the lock now guards the stored name
    // as well. A failure throws before the row is inserted.
    fs::rename(part_, final_, ec);
    if (ec) throw std::runtime_error("Could not write " + final_.filename().string() + ": " + ec.message());
    current_ = final_;
  }
  // Call it only once the transaction has returned; until then the destructor must be free to
  // delete the file.
  void keep() { kept_ = true; }

 private:
  fs::path final_, part_, current_;
  int fd_ = -1;
  bool kept_ = false;
};

}  // namespace

void removeOrphanCopies(store::StoreHandle& db, const fs::path& dataFolder) {
  std::error_code ec;
  // A missing or unreadable folder sets ec, so the loop body never runs and nothing is removed.
  for (fs::directory_iterator it(dataFolder / "books", ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    CopyName kind = copyName(name);
    if (kind == CopyName::Other) continue;
    // Non-blocking, so that a pipe bearing a matching name cannot hang the sweep; the S_ISREG test
    // below then passes over it.
    int fd = ::open(it->path().c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat info {};
    // A copy whose lock is taken is being added by a running import, here or in another process.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      // The table is asked only once the lock is held: an import lets go of its lock after its
      // commit, so a finished book's row is visible here. The query ignores deleted_at, so the row
      // of a soft-deleted book still protects its file.
      bool orphan = kind == CopyName::Part ||
                    db.select("SELECT 1 FROM books WHERE stored_path = $1 LIMIT 1", {"books/" + name}).empty();
      std::error_code ignored;
      if (orphan) fs::remove(it->path(), ignored);
    }
    ::close(fd);
  }
}

BookImportResult importBookFile(ImportContext& ctx, const std::string& path) {
  BookImportResult result;
  result.fileName = baseName(path);
  auto ext = supportedExtension(result.fileName);
  if (!ext) {
    result.status = "unsupported";
    return result;
  }
  // Fills the shared result with the title and id of the book already in the library, which may
  // differ from those the new file would have had. Both duplicate checks end here.
  auto duplicateOf = [&](const store::Json& existing) {
    result.status = "duplicate";
    result.title = existing["title"].get<std::string>();
    result.bookId = existing["id"].get<std::string>();
    return result;
  };
  try {
    const std::string bytes = ctx.readFile ? ctx.readFile(path) : readBookFile(path);
    const std::string hash = store::sha256Hex(bytes);
    // Checked before the facts are read, so a known file costs only the reading and the hash.
    if (auto existing = store::findBookByHash(ctx.db, hash)) return duplicateOf(*existing);
    ImportFacts facts = ctx.readBookFacts(bytes, result.fileName);
    std::string genre = ctx.chooseShelf(facts.facts);

    std::string id = store::randomUuid();
    std::string storedPath = "books/" + id + "." + *ext;
    fs::create_directories(ctx.dataFolder / "books");
    // Made before the transaction, so the slow writing and syncing do not happen inside it.
    // Leaving the try block by a return or an exception without keep() deletes the copy.
    StagedCopy copy(ctx.dataFolder / "books", id + "." + *ext, bytes);

    // The look-up is made again together with the insert: another import (this program's command-line
    // tool beside the window, say) may have added the same file since.
    std::optional<store::Json> addedMeanwhile;
    // The second look-up, the rename and the insert belong together. If the hash has turned up
    // meanwhile, the copy is never published, and its ".part" file goes when copy is destroyed.
    ctx.db.transaction([&] {
      addedMeanwhile = store::findBookByHash(ctx.db, hash);
      if (addedMeanwhile) return;
      copy.publish();
      store::insertBook(ctx.db,
                        {id, facts.title, facts.author, genre, *ext, result.fileName, hash,
                         static_cast<int64_t>(bytes.size()), storedPath, facts.coverData},
                        store::nowIso(ctx.clock));
    });
    if (addedMeanwhile) return duplicateOf(*addedMeanwhile);
    copy.keep();
    result.status = "added";
    result.title = facts.title;
    result.bookId = id;
  } catch (const CopyProtectedError&) {
    result.status = "drm";
  } catch (const std::bad_alloc&) {
    // Handled ahead of std::exception, from which bad_alloc derives; otherwise the reader would
    // see the library's bare text for it.
    result.status = "error";
    result.message = "Not enough memory to read the file";
  } catch (const std::exception& e) {
    result.status = "error";
    result.message = e.what();
  }
  return result;
}

// The number of results doubles as the progress count: with two paths the calls report 0 of 2, 1
// of 2, 1 of 2 and 2 of 2. After an early stop the results are shorter than the paths and match
// the first of them in order.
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
  // A regular file cannot be listed either, so it also gives none, which collectBookFiles relies
  // on to keep such a path as it is.
  if (ec) return std::nullopt;
  std::vector<DirectoryEntry> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    // The type checks have their own error code, so one unreadable entry does not end the listing.
    // It stays in with both flags false, and walkFolder then passes over it.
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
    // Primary strength compares base letters only, so "Émile" and "emile" are equal. Numeric
    // collation puts "Book 2" before "Book 10".
    collator_->setStrength(icu::Collator::PRIMARY);
    collator_->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  }
  bool operator()(const DirectoryEntry& a, const DirectoryEntry& b) const {
    UErrorCode status = U_ZERO_ERROR;
    return collator_->compareUTF8(a.name, b.name, status) == UCOL_LESS;
  }

 private:
  // Shared because the sort copies its comparator, and a collator is an abstract object that
  // cannot be copied by value.
  std::shared_ptr<icu::Collator> collator_;
};

// Keeps the separator style of the parent, judged before trimming so that a bare drive root still
// counts: "C:\" and "a" give "C:\a". The root "/" is trimmed to nothing and gives "/a".
std::string childPath(const std::string& parent, const std::string& name) {
  std::string trimmed = parent;
  while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
  return trimmed + (parent.find('\\') != std::string::npos ? "\\" : "/") + name;
}

void walkFolder(const std::string& folder, int depth, const std::vector<DirectoryEntry>& entries,
                const ListDirectory& list, const NaturalOrder& order, std::vector<std::string>& out) {
  std::vector<DirectoryEntry> sorted = entries;
  // Names that differ only in case or accents compare as equal; a stable sort leaves them in the
  // order they were listed.
  std::stable_sort(sorted.begin(), sorted.end(), order);
  for (const auto& entry : sorted) {
    if (entry.name.empty() || entry.name[0] == '.') continue;
    std::string path = childPath(folder, entry.name);
    if (entry.isDirectory) {
      // The starting folder has depth 0, so files up to eight folders below it are found. The
      // limit also ends a walk through links that lead back to a parent folder.
      if (depth + 1 > 8) continue;
      // A subfolder that cannot be listed is skipped without a result, unlike a path given
      // directly to collectBookFiles.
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
      // Kept so the path is not lost silently: importBookFile will report it as "unsupported".
      found.push_back(path);
      continue;
    }
    walkFolder(path, 0, *entries, list, order, found);
  }
  // Paths are compared as exact text and the first one keeps its place. Giving both "/b/a.epub"
  // and the folder "/b" therefore yields that file once.
  std::vector<std::string> unique;
  std::set<std::string> seen;
  for (auto& path : found)
    if (seen.insert(path).second) unique.push_back(std::move(path));
  return unique;
}

namespace {

// Needs at least four names, as the unsigned subtraction would wrap below three. Five names give
// the first three in quotes, then "and 2 more".
std::string quotedList(const std::vector<std::string>& names) {
  std::string list;
  for (size_t i = 0; i < 3 && i < names.size(); ++i) list += (i ? ", \"" : "\"") + names[i] + "\"";
  return list + " and " + std::to_string(names.size() - 3) + " more";
}

}  // namespace

// Notes come out by kind, not in import order: duplicates, protected files, unsupported files,
// then errors. Added books are only counted.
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
  // Up to three names get a note each; from four on they share one, so a large batch does not
  // flood the notice. An empty group adds nothing.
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
  // Errors are not grouped, since each carries its own failure text.
  for (const auto* e : errors)
    notice.notes.push_back("\"" + e->fileName + "\" couldn't be read (" + e->message.value_or("") + ").");
  return notice;
}

std::string stoppedNote(size_t notAdded) {
  return "Stopped: " + std::to_string(notAdded) + (notAdded == 1 ? " book was" : " books were") +
         " not added. Add them again any time; books already in your library are skipped.";
}

// Works on the text of the path alone, so the file need not exist. Normalizing first exposes
// detours: "books/../x.epub" becomes "x.epub" and is refused because it no longer starts with
// "books".
std::optional<fs::path> storedFile(const fs::path& dataFolder, const std::string& storedPath) {
  fs::path stored = fs::path(storedPath).lexically_normal();
  auto first = stored.begin();
  // An absolute path must be refused before the join, since the "/" operator would let it replace
  // the data folder. The test for an empty path stands before *first, which may not be read at the
  // end.
  if (stored.is_absolute() || first == stored.end() || *first != "books" || std::next(first) == stored.end() ||
      stored.string().find("..") != std::string::npos)
    return std::nullopt;
  return dataFolder / stored;
}

void removeBook(store::StoreHandle& db, const fs::path& dataFolder, const std::string& bookId, const std::string& now) {
  auto book = store::getBook(db, bookId);
  // The row is marked before the file is deleted, so if the update throws, the book keeps its
  // copy. An unknown id changes no row, and the function returns at the next line.
  db.execute("UPDATE books SET deleted_at = $1, updated_at = $1 WHERE id = $2", {now, bookId});
  if (!book || !(*book)["stored_path"].is_string()) return;
  // Only the program's own copy is deleted; the reader's original file is never touched.
  if (auto file = storedFile(dataFolder, (*book)["stored_path"].get<std::string>())) {
    std::error_code ignored;
    fs::remove(*file, ignored);
  }
}

// A book with no pages read has a pages_read_count of 0 and a null last_read_at. current_page is
// null without a saved position, and an empty started_at setting also becomes null.
store::Rows libraryList(store::StoreHandle& db) {
  // Every column but the cover picture and the section counts, which only the cover address and the
  // reader need: a list of thousands of books stays small. "IS NOT NULL" reads only the row's header,
  // never the picture itself.
  store::Rows rows = db.select(
      "SELECT b.id, b.title, b.author, b.genre, b.genre_is_manual, b.format, b.file_name, b.file_hash, b.file_size, "
      "b.stored_path, b.total_pages, b.finished_at, b.last_opened_at, b.added_at, b.updated_at, b.storage_path, "
      "b.file_uploaded, b.file_available, b.shelf_position, "
      "(b.cover_data IS NOT NULL) AS has_cover, "
      "(SELECT COUNT(*) FROM pages_read p WHERE p.book_id = b.id) AS pages_read_count, "
      "(SELECT MAX(read_at) FROM pages_read p WHERE p.book_id = b.id) AS last_read_at, "
      "(SELECT page FROM reading_positions r WHERE r.book_id = b.id) AS current_page, "
      "(SELECT NULLIF(value, '') FROM settings s WHERE s.key = 'book_started:' || b.id) AS started_at "
      "FROM books b WHERE b.deleted_at IS NULL ORDER BY b.added_at DESC");
  // Swaps the has_cover helper column for coverUrl, so callers never see the flag. A row without
  // an updated_at text passes an empty string to coverAddress.
  for (auto& row : rows) {
    bool hasCover = row["has_cover"].is_number() && row["has_cover"].get<int64_t>() != 0;
    row.erase("has_cover");
    row["coverUrl"] = hasCover ? store::Json(coverAddress(row["id"].get<std::string>(),
                                                          row["updated_at"].is_string() ? row["updated_at"].get<std::string>() : ""))
                               : store::Json();
  }
  return rows;
}

}  // namespace tomelin::library
