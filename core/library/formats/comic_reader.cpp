// Comic book archives (CBZ): a ZIP of pictures, read in natural name order; the first picture is the
// cover. There is no text. A ComicInfo.xml, when present, gives the title and the writer.
#include <algorithm>

#include "core/library/formats/book_facts_reader.h"
#include "core/library/formats/book_reader.h"
#include "core/library/formats/book_text.h"
#include "core/library/formats/markup.h"
#include "core/library/formats/read_budget.h"
#include "core/library/formats/zip_archive.h"

namespace tomelin::library {
namespace {

// The size test is strict, so a name that is nothing but an ending, such as ".jpg", is not a
// picture.
bool isPictureName(std::string_view name) {
  std::string lower = toLowerAscii(name);
  for (std::string_view ending : {".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp"})
    if (lower.size() > ending.size() && lower.compare(lower.size() - ending.size(), ending.size(), ending) == 0)
      return true;
  return false;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Digit runs compare as numbers ("2" before "10"); everything else compares without regard to case.
bool naturalLess(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (isDigit(a[i]) && isDigit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && isDigit(a[ie])) ++ie;
      while (je < b.size() && isDigit(b[je])) ++je;
      // Leading zeros are dropped but the last digit stays, so "007" equals "7" and "000" becomes
      // "0".
      std::string_view x = a.substr(i, ie - i), y = b.substr(j, je - j);
      while (x.size() > 1 && x[0] == '0') x.remove_prefix(1);
      while (y.size() > 1 && y[0] == '0') y.remove_prefix(1);
      // Without leading zeros the longer run is the larger number: "10" against "2" is decided by
      // 2 digits against 1. Nothing is converted to an integer, so a run of any length cannot
      // overflow.
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      i = ie, j = je;
      continue;
    }
    char x = a[i], y = b[j];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    // Compared as unsigned bytes, so the bytes of non-ASCII letters sort after ASCII whether or
    // not char is signed.
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    ++i, ++j;
  }
  // At least one name is used up here, so the one with nothing left comes first: "page" before
  // "page2". Names like "p01" and "p1" are equal, and neither is less.
  return a.size() - i < b.size() - j;
}

namespace {

class ComicReader : public BookReader {
 public:
  ComicReader(std::string_view bytes, const ReadLimits& limits) : budget_(limits), archive_(bytes, &budget_) {
    for (const auto& name : archive_.names())
      if (isPictureName(name)) pages_.push_back(name);
    // A stable sort keeps pictures whose names compare equal in the order the archive lists them.
    std::stable_sort(pages_.begin(), pages_.end(), [](const std::string& a, const std::string& b) { return naturalLess(a, b); });
    // Refusing an archive without pictures here is what lets cover() call pages_.front()
    // unchecked.
    if (pages_.empty()) throw BookOpenError("This comic book archive holds no pictures");
  }

  BookMetadata metadata() const override {
    BookMetadata m;
    for (const auto& name : archive_.names()) {
      // The whole entry name is compared, so a ComicInfo.xml inside a folder is not used. The loop
      // ends at the first match, even when that entry cannot be read.
      if (toLowerAscii(name) != "comicinfo.xml") continue;
      auto xml = archive_.read(name, 1u << 20);
      if (!xml) break;
      XmlDocument doc = parseXml(*xml, &budget_);
      xmlNode* root = rootElement(doc.get());
      if (xmlNode* title = firstChild(root, "Title")) m.title.push_back(textContent(title));
      if (xmlNode* writer = firstChild(root, "Writer")) m.author.push_back(textContent(writer));
      break;
    }
    return m;
  }

  std::optional<CoverPicture> cover() const override {
    // The picture's bytes are handed on as stored; nothing is decoded here.
    auto bytes = archive_.read(pages_.front());
    if (!bytes) return std::nullopt;
    return CoverPicture{std::move(*bytes), std::nullopt};
  }

  std::string sampleText() const override { return {}; }

 private:
  // Mutable because metadata() is const yet passes the budget to the XML parser. It must stay
  // declared before archive_, whose constructor receives its address.
  mutable ReadBudget budget_;
  ZipArchive archive_;
  std::vector<std::string> pages_;
};

}  // namespace

std::unique_ptr<BookReader> openComicReader(std::string_view bytes, const ReadLimits& limits) {
  return std::make_unique<ComicReader>(bytes, limits);
}

}  // namespace tomelin::library
