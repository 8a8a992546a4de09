// FictionBook 2, plain XML or zipped: the title-info block holds title, authors, genres and annotation;
// the cover is a base64 binary named by the coverpage; the text is in the bodies' sections.
#include <libxml/tree.h>

#include "core/library/formats/book_facts_reader.h"
#include "core/library/formats/book_reader.h"
#include "core/library/formats/book_text.h"
#include "core/library/formats/cover_picture.h"
#include "core/library/formats/markup.h"
#include "core/library/formats/read_budget.h"
#include "core/library/formats/zip_archive.h"

namespace tomelin::library {
namespace {

constexpr std::size_t kSampleSections = 40;

// The constructor parses the whole file at once; root_ and titleInfo_ then point into doc_ and
// live only as long as it does. titleInfo_ is null when the book has no such block, which the
// calls below allow for.
class Fb2Reader : public BookReader {
 public:
  // The budget may already be partly spent (by unzipping the file).
  Fb2Reader(std::string xml, ReadBudget budget) : budget_(budget), xml_(std::move(xml)) {
    doc_ = parseXml(xml_, &budget_);
    root_ = rootElement(doc_.get());
    // The parser recovers from broken input, so other XML can still give a tree; the root's name
    // decides.
    if (!root_ || localName(root_) != "FictionBook") throw BookOpenError("This is not a FictionBook file");
    titleInfo_ = firstChild(firstChild(root_, "description"), "title-info");
  }

  BookMetadata metadata() const override {
    BookMetadata m;
    if (!titleInfo_) return m;
    for (xmlNode* node : childElements(titleInfo_, "book-title")) m.title.push_back(textContent(node));
    for (xmlNode* author : childElements(titleInfo_, "author")) {
      std::string name;
      for (std::string_view part : {"first-name", "middle-name", "last-name"}) {
        std::string text = collapseSpaces(textContent(firstChild(author, part)));
        // Missing parts add no space: "Ann", nothing and "Lee" give "Ann Lee". The nickname is
        // used when all three are empty.
        if (!text.empty()) name += (name.empty() ? "" : " ") + text;
      }
      if (name.empty()) name = collapseSpaces(textContent(firstChild(author, "nickname")));
      m.author.push_back(name);
    }
    for (xmlNode* node : childElements(titleInfo_, "genre")) m.subject.push_back(textContent(node));
    // Unlike the other fields, the annotation keeps its inner tags.
    for (xmlNode* node : childElements(titleInfo_, "annotation")) m.description.push_back(innerMarkup(node));
    return m;
  }

  std::optional<CoverPicture> cover() const override {
    std::string href = attribute(firstChild(firstChild(titleInfo_, "coverpage"), "image"), "href");
    // Needs the "#" and at least one more character: "#c.jpg" looks for the binary with id
    // "c.jpg".
    if (href.size() < 2 || href[0] != '#') return std::nullopt;
    std::string id = href.substr(1);
    for (xmlNode* binary : childElements(root_, "binary")) {
      if (attribute(binary, "id") != id) continue;
      auto bytes = decodeBase64(textContent(binary));
      // The first binary with the id decides; if its base64 cannot be decoded, no later one is
      // tried.
      if (!bytes) return std::nullopt;
      return CoverPicture{std::move(*bytes), std::nullopt};
    }
    return std::nullopt;
  }

  std::string sampleText() const override {
    // The sections of every body except the notes, each followed by a line break.
    std::string sample;
    std::size_t sections = 0;
    for (xmlNode* body : childElements(root_, "body")) {
      if (attribute(body, "name") == "notes") continue;
      for (xmlNode* part : childElements(body)) {
        // Checked before adding, so the last part goes in whole and the sample can pass
        // kSampleLength. The count runs on across bodies and takes in any child element, a title
        // as much as a section.
        if (sections++ >= kSampleSections || textLength(sample) >= kSampleLength) return sample;
        sample += textContent(part);
        sample += '\n';
      }
    }
    return sample;
  }

 private:
  ReadBudget budget_;
  std::string xml_;
  XmlDocument doc_;
  xmlNode* root_ = nullptr;
  xmlNode* titleInfo_ = nullptr;
};

}  // namespace

std::unique_ptr<BookReader> openFb2Reader(std::string_view xml, const ReadLimits& limits) {
  return std::make_unique<Fb2Reader>(std::string(xml), ReadBudget(limits));
}

std::unique_ptr<BookReader> openZippedFb2Reader(std::string_view bytes, const ReadLimits& limits) {
  ReadBudget budget(limits);
  ZipArchive archive(bytes, &budget);
  const std::string* chosen = nullptr;
  // The first name ending in ".fb2", in upper or lower case, is chosen. Failing that, the
  // archive's first entry is tried, and the reader's constructor refuses it if its root is not a
  // FictionBook.
  for (const auto& name : archive.names()) {
    std::string lower = toLowerAscii(name);
    if (lower.size() >= 4 && lower.compare(lower.size() - 4, 4, ".fb2") == 0) {
      chosen = &name;
      break;
    }
  }
  if (!chosen && !archive.names().empty()) chosen = &archive.names().front();
  if (!chosen) throw BookOpenError("This archive holds no FictionBook file");
  auto xml = archive.read(*chosen);
  if (!xml) throw BookOpenError("The FictionBook file in this archive cannot be read");
  // The budget is copied after the archive has been read, so parsing gets what unzipping left.
  return std::make_unique<Fb2Reader>(std::move(*xml), budget);
}

}  // namespace tomelin::library
