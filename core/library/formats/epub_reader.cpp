// EPUB 2 and 3: the container points at the package document, whose Dublin Core metadata, manifest and
// spine describe the book. Content documents are read with the tolerant HTML parser, since real books
// carry broken XHTML.
#include <libxml/tree.h>

#include <map>

#include "core/library/formats/book_facts_reader.h"
#include "core/library/formats/book_reader.h"
#include "core/library/formats/book_text.h"
#include "core/library/formats/markup.h"
#include "core/library/formats/read_budget.h"
#include "core/library/formats/zip_archive.h"

namespace tomelin::library {
namespace {

// Bounds sampleText() together with kSampleLength: at most 40 spine entries are looked at, even
// when they hold hardly any text.
constexpr std::size_t kSampleSections = 40;

// One manifest entry, its href already resolved against the package's folder, so that path can be
// handed to the archive as it is.
struct ManifestItem {
  std::string path;  // inside the archive
  std::string mediaType;
  // Words separated by white space, such as "cover-image"; look one up with hasWord(), not with a
  // plain comparison.
  std::string properties;
};

struct SpineItem {
  std::string path;
  bool linear = true;
};

// Gives 0 to 15, or -1 for a character that is no hex digit, by which percentDecode() tells an
// escape from a stray percent sign.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must be there and be hex, otherwise the percent sign stays as text: "a%20b"
    // gives "a b", while "100%" and "5%zz" come out unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 && hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

// An href of the package (relative to its folder, maybe with a fragment) as a path inside the archive.
std::string resolvePath(std::string_view baseFolder, std::string_view href) {
  // Cut before decoding, so that an encoded "%23" stays part of the file name instead of starting
  // a fragment.
  std::string_view target = href.substr(0, href.find_first_of("#?"));
  std::string joined = target.substr(0, 1) == "/" ? std::string(target.substr(1)) : std::string(baseFolder) + std::string(target);
  // Decoded before the split, so that encoded dots and slashes go through the same ".." handling
  // as plain ones.
  joined = percentDecode(joined);
  std::vector<std::string> parts;
  std::size_t pos = 0;
  while (pos <= joined.size()) {
    std::size_t end = joined.find('/', pos);
    if (end == std::string::npos) end = joined.size();
    std::string part = joined.substr(pos, end - pos);
    // A ".." takes back one folder and does nothing at the top, so the result cannot climb above
    // the archive's root. With base "OEBPS/text/" and href "../img/a%20b.png#x" the parts end as
    // "OEBPS", "img" and "a b.png".
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    pos = end + 1;
  }
  std::string path;
  for (const auto& part : parts) path += (path.empty() ? "" : "/") + part;
  return path;
}

// Keeps the trailing slash, because resolvePath() joins folder and href without adding one:
// "OEBPS/content.opf" gives "OEBPS/", and a file at the root gives an empty string.
std::string folderOf(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// Compares whole words, so "cover-image" is not found inside "my-cover-image".
bool hasWord(std::string_view list, std::string_view word) {
  std::size_t pos = 0;
  while (pos < list.size()) {
    std::size_t end = list.find_first_of(" \t\r\n", pos);
    if (end == std::string_view::npos) end = list.size();
    if (list.substr(pos, end - pos) == word) return true;
    pos = end + 1;
  }
  return false;
}

bool isPicturePath(std::string_view path) {
  std::string lower = toLowerAscii(path);
  for (std::string_view ending : {".jpg", ".jpeg", ".png", ".gif", ".webp", ".bmp"})
    if (lower.size() >= ending.size() && lower.compare(lower.size() - ending.size(), ending.size(), ending) == 0)
      return true;
  return false;
}

// The constructor reads the container and the package document and fills the manifest and spine.
// metadata() then works from that tree alone, while cover() and sampleText() go back to the
// archive and spend more of the budget.
class EpubReader : public BookReader {
 public:
  EpubReader(std::string_view bytes, const ReadLimits& limits) : budget_(limits), archive_(bytes, &budget_) {
    auto container = archive_.read("META-INF/container.xml");
    if (!container) throw BookOpenError("This EPUB has no container (META-INF/container.xml)");
    XmlDocument containerDoc = parseXml(*container, &budget_);
    std::string packagePath;
    // The first rootfile is a fallback; one with the package media type replaces it and ends the
    // search. With a PDF rootfile listed before a package one, the second wins.
    for (xmlNode* rootfile : descendants(rootElement(containerDoc.get()), "rootfile")) {
      std::string mediaType = attribute(rootfile, "media-type");
      if (packagePath.empty() || mediaType == "application/oebps-package+xml") {
        packagePath = resolvePath("", attribute(rootfile, "full-path"));
        if (mediaType == "application/oebps-package+xml") break;
      }
    }
    if (packagePath.empty()) throw BookOpenError("This EPUB names no package document");
    auto package = archive_.read(packagePath);
    if (!package) throw BookOpenError("This EPUB's package document is missing");
    package_ = parseXml(*package, &budget_);
    xmlNode* root = rootElement(package_.get());
    if (!root) throw BookOpenError("This EPUB's package document cannot be read");
    folder_ = folderOf(packagePath);

    for (xmlNode* item : descendants(firstChild(root, "manifest"), "item")) {
      ManifestItem entry{resolvePath(folder_, attribute(item, "href")), attribute(item, "media-type"),
                         attribute(item, "properties")};
      // emplace keeps the first entry when an id is repeated, while manifestInOrder_ keeps both.
      // The entry is copied here and moved on the next line, so the two cannot be swapped.
      manifest_.emplace(attribute(item, "id"), entry);
      manifestInOrder_.push_back(std::move(entry));
    }
    for (xmlNode* ref : childElements(firstChild(root, "spine"), "itemref")) {
      auto found = manifest_.find(attribute(ref, "idref"));
      // An itemref naming an unknown id is dropped, so a damaged spine shortens the book instead
      // of refusing it.
      if (found == manifest_.end()) continue;
      spine_.push_back({found->second.path, attribute(ref, "linear") != "no"});
    }
    metadata_ = firstChild(root, "metadata");
    guide_ = firstChild(root, "guide");
  }

  BookMetadata metadata() const override {
    BookMetadata m;
    // Refinements (EPUB 3) and opf:role (EPUB 2) say which creators are authors; unmarked ones count.
    std::map<std::string, std::string> roles;
    // Gathered before the creators are walked, because a refining meta may stand after its
    // creator. The "#" is cut off so that the key equals the creator's id: "#a1" becomes "a1".
    for (xmlNode* meta : childElements(metadata_, "meta")) {
      if (attribute(meta, "property") == "role") {
        std::string refines = attribute(meta, "refines");
        if (!refines.empty() && refines[0] == '#') roles[refines.substr(1)] = std::string(trimText(textContent(meta)));
      }
    }
    std::vector<std::string> authors, creators;
    for (xmlNode* node : childElements(metadata_)) {
      std::string_view name = localName(node);
      if (name == "title") {
        m.title.push_back(textContent(node));
      } else if (name == "creator") {
        std::string text = textContent(node);
        std::string role = attribute(node, "role");
        // A refinement found by id overrides the creator's own role attribute.
        if (auto r = roles.find(attribute(node, "id")); r != roles.end()) role = r->second;
        creators.push_back(text);
        if (role.empty() || role == "aut") authors.push_back(text);
      } else if (name == "subject") {
        m.subject.push_back(textContent(node));
      } else if (name == "description") {
        m.description.push_back(textContent(node));
      }
    }
    // When no creator counts as an author, say the only one is marked "ill", all creators are
    // given instead of none.
    m.author = authors.empty() ? creators : authors;
    return m;
  }

  std::optional<CoverPicture> cover() const override {
    std::string path = coverPath();
    if (path.empty()) return std::nullopt;
    auto bytes = archive_.read(path);
    // coverPath() can name a picture the archive lacks; that means no cover, not an error.
    if (!bytes) return std::nullopt;
    return CoverPicture{std::move(*bytes), std::nullopt};
  }

  std::string sampleText() const override {
    std::string sample;
    std::size_t length = 0;
    // A section the spine names again gives its text again, without being read again.
    std::map<std::string, std::string> texts;
    // length is below kSampleLength whenever the body runs, so the subtraction for the reader's
    // limit cannot wrap around.
    for (std::size_t i = 0; i < spine_.size() && i < kSampleSections && length < kSampleLength; ++i) {
      auto text = texts.find(spine_[i].path);
      if (text == texts.end()) {
        // Read only until the sample is long enough: the rest of a long section is never inflated.
        BodyTextReader reader(&budget_, kSampleLength - length);
        bool read = archive_.stream(spine_[i].path, ZipArchive::kMaxEntrySize,
                                    [&](std::string_view markup) { return reader.feed(markup); });
        if (!read) break;  // a section that cannot be made ends the sample
        // finish() also charges this section's markup to the budget, so the next section's reader
        // starts from what is left.
        text = texts.emplace(spine_[i].path, reader.finish()).first;
      }
      sample += text->second;
      sample += '\n';
      length += textLength(text->second) + 1;
    }
    return sample;
  }

 private:
  // Tries the cover-image property of EPUB 3, then the cover meta of EPUB 2, then the guide; the
  // first to give a path wins. An empty result means no cover.
  std::string coverPath() const {
    for (const auto& item : manifestInOrder_)
      if (hasWord(item.properties, "cover-image")) return item.path;
    for (xmlNode* meta : childElements(metadata_, "meta")) {
      if (attribute(meta, "name") != "cover") continue;
      std::string content = attribute(meta, "content");
      if (auto found = manifest_.find(content); found != manifest_.end()) return found->second.path;
      // Some books name the picture's path instead of its id.
      std::string byPath = resolvePath(folder_, content);
      if (archive_.contains(byPath)) return byPath;
    }
    for (xmlNode* reference : childElements(guide_, "reference")) {
      if (toLowerAscii(attribute(reference, "type")) != "cover") continue;
      std::string target = resolvePath(folder_, attribute(reference, "href"));
      if (isPicturePath(target)) return target;
      // A cover page: its first picture is the cover.
      auto page = archive_.read(target);
      if (!page) continue;
      XmlDocument doc = parseHtml(*page, &budget_);
      xmlNode* root = rootElement(doc.get());
      std::string src = attribute(firstDescendant(root, "img"), "src");
      // An SVG cover page has an image element with xlink:href; attribute() ignores the prefix, so
      // "href" finds it.
      if (src.empty()) src = attribute(firstDescendant(root, "image"), "href");
      // The picture's path is relative to the page that shows it, which may lie in another folder
      // than the package document.
      if (!src.empty()) return resolvePath(folderOf(target), src);
    }
    return {};
  }

  // Mutable because const calls such as cover() spend it. It must stay declared before archive_,
  // whose constructor takes its address, since members are built in declaration order.
  mutable ReadBudget budget_;  // spent by everything read from the file, first to last
  ZipArchive archive_;
  XmlDocument package_;
  std::string folder_;
  std::map<std::string, ManifestItem> manifest_;
  std::vector<ManifestItem> manifestInOrder_;
  std::vector<SpineItem> spine_;
  // This and guide_ point into the tree owned by package_. They are null when the package lacks
  // the element, which the markup helpers accept.
  xmlNode* metadata_ = nullptr;
  xmlNode* guide_ = nullptr;
};

}  // namespace

// A standard exception from the constructor leaves as a BookOpenError; one that already is keeps
// its own message, without the prefix.
std::unique_ptr<BookReader> openEpubReader(std::string_view bytes, const ReadLimits& limits) {
  try {
    return std::make_unique<EpubReader>(bytes, limits);
  } catch (const BookOpenError&) {
    throw;
  } catch (const std::exception& e) {
    throw BookOpenError(std::string("This EPUB cannot be opened: ") + e.what());
  }
}

}  // namespace tomelin::library
