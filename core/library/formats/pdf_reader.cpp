// PDF through poppler: the Info dictionary's title, author, subject and keywords; the text of the first
// 30 pages; the first page drawn as the cover. A document that needs a password is copy-protected.
#include <poppler/cpp/poppler-document.h>
#include <poppler/cpp/poppler-global.h>
#include <poppler/cpp/poppler-page-renderer.h>
#include <poppler/cpp/poppler-page.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <mutex>

#include "core/library/formats/book_facts_reader.h"
#include "core/library/formats/book_reader.h"
#include "core/library/formats/book_text.h"
#include "core/library/formats/pdf_streams.h"
#include "core/library/formats/read_budget.h"

namespace tomelin::library {
namespace {

constexpr int kSamplePages = 30;
constexpr double kCoverWidth = 360;
// Pages outside these sides (in points) are no pages a book has; such a page gives no cover.
constexpr double kMinPageSide = 1;
constexpr double kMaxPageSide = 14400;
// The cover is drawn with at most this many pixels, however tall the page.
constexpr double kMaxCoverPixels = 4'000'000;

void ignorePopplerMessage(const std::string&, void*) {}

std::string utf8(const poppler::ustring& text) {
  poppler::byte_array bytes = text.to_utf8();
  return sanitizeUtf8(std::string_view(bytes.data(), bytes.size()));
}

std::vector<std::string> splitKeywords(const std::string& keywords) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos <= keywords.size()) {
    std::size_t end = keywords.find_first_of(",;", pos);
    if (end == std::string::npos) end = keywords.size();
    std::string_view word = trimText(std::string_view(keywords).substr(pos, end - pos));
    if (!word.empty()) out.emplace_back(word);
    pos = end + 1;
  }
  return out;
}

class PdfReader : public BookReader {
 public:
  PdfReader(std::string_view bytes, const ReadLimits& limits) {
    static std::once_flag quiet;
    std::call_once(quiet, [] { poppler::set_debug_error_function(ignorePopplerMessage, nullptr); });
    if (bytes.size() > static_cast<std::size_t>(INT_MAX)) throw BookOpenError("This PDF file is too large");
    ReadBudget budget(limits);
    checkPdfStreams(bytes, budget, limits.pdfDrawingStream);
    // poppler reads the bytes in place, so the reader keeps its own copy for as long as it lives.
    data_.assign(bytes.begin(), bytes.end());
    document_.reset(poppler::document::load_from_raw_data(data_.data(), static_cast<int>(data_.size())));
    if (!document_) throw BookOpenError("This PDF file cannot be read");
    if (document_->is_locked()) throw CopyProtectedError();
  }

  BookMetadata metadata() const override {
    BookMetadata m;
    m.title.push_back(utf8(document_->get_title()));
    m.author.push_back(utf8(document_->get_author()));
    m.subject.push_back(utf8(document_->get_subject()));
    for (auto& keyword : splitKeywords(utf8(document_->get_keywords()))) m.subject.push_back(std::move(keyword));
    return m;
  }

  std::optional<CoverPicture> cover() const override {
    if (document_->pages() < 1) return std::nullopt;
    std::unique_ptr<poppler::page> page(document_->create_page(0));
    if (!page) return std::nullopt;
    poppler::rectf box = page->page_rect();
    bool turned = page->orientation() == poppler::page::landscape || page->orientation() == poppler::page::seascape;
    double widthPt = turned ? box.height() : box.width();
    double heightPt = turned ? box.width() : box.height();
    auto sane = [](double side) { return side >= kMinPageSide && side <= kMaxPageSide; };
    if (!sane(widthPt) || !sane(heightPt)) return std::nullopt;
    // Drawn at its natural size (72 dpi), or smaller when that is wider than a cover is kept or has more
    // pixels than a cover needs.
    double dpi = std::min({72.0, 72.0 * kCoverWidth / widthPt, 72.0 * std::sqrt(kMaxCoverPixels / (widthPt * heightPt))});
    poppler::page_renderer renderer;
    renderer.set_render_hint(poppler::page_renderer::antialiasing, true);
    renderer.set_render_hint(poppler::page_renderer::text_antialiasing, true);
    renderer.set_image_format(poppler::image::format_argb32);
    poppler::image image = renderer.render_page(page.get(), dpi, dpi);
    if (!image.is_valid() || image.width() <= 0 || image.height() <= 0) return std::nullopt;
    Picture picture{image.width(), image.height(), {}};
    picture.rgba.resize(static_cast<std::size_t>(picture.width) * picture.height * 4);
    for (int y = 0; y < picture.height; ++y) {
      const auto* in = reinterpret_cast<const unsigned char*>(image.const_data()) + static_cast<std::size_t>(y) * image.bytes_per_row();
      std::uint8_t* out = picture.rgba.data() + static_cast<std::size_t>(y) * picture.width * 4;
      for (int x = 0; x < picture.width; ++x) {  // native-endian ARGB: B, G, R, A in memory
        out[4 * x] = in[4 * x + 2], out[4 * x + 1] = in[4 * x + 1], out[4 * x + 2] = in[4 * x], out[4 * x + 3] = in[4 * x + 3];
      }
    }
    return CoverPicture{{}, std::move(picture)};
  }

  std::string sampleText() const override {
    std::string sample;
    std::size_t length = 0;
    int pages = std::min(document_->pages(), kSamplePages);
    for (int k = 0; k < pages && length < kSampleLength; ++k) {
      std::unique_ptr<poppler::page> page(document_->create_page(k));
      std::string line;
      if (page) {
        for (const auto& item : page->text_list()) {
          if (!line.empty()) line += ' ';
          line += utf8(item.text());
        }
      }
      line += '\n';
      length += textLength(line);
      sample += line;
    }
    return sample;
  }

 private:
  std::vector<char> data_;
  std::unique_ptr<poppler::document> document_;
};

}  // namespace

std::unique_ptr<BookReader> openPdfReader(std::string_view bytes, const ReadLimits& limits) {
  return std::make_unique<PdfReader>(bytes, limits);
}

}  // namespace tomelin::library
