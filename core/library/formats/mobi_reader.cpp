// MOBI, AZW and AZW3 (KF8): a Palm database whose record 0 holds the PalmDOC and MOBI headers and the
// EXTH metadata; text records follow, PalmDOC-compressed, each with optional trailing entries. A combined
// file carries a second, KF8 part after a "BOUNDARY" record; its headers are preferred.
#include <cstdint>

#include "core/library/formats/book_facts_reader.h"
#include "core/library/formats/book_reader.h"
#include "core/library/formats/book_text.h"
#include "core/library/formats/markup.h"
#include "core/library/formats/read_budget.h"

namespace tomelin::library {
namespace {

constexpr unsigned kNoCompression = 1;
constexpr unsigned kPalmDocCompression = 2;
constexpr std::uint32_t kNoIndex = 0xFFFFFFFF;
constexpr std::size_t kMaxRecordOutput = 1u << 16;
// The sample is looked for in at most this much of the book's text: a book that has not given 40,000
// characters by then has its sample from what it gave.
constexpr std::size_t kSampleMarkupBytes = 16u << 20;

std::uint32_t be32(std::string_view b, std::size_t at) {
  if (at + 4 > b.size()) return 0;
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
}
unsigned be16(std::string_view b, std::size_t at) {
  if (at + 2 > b.size()) return 0;
  return static_cast<unsigned>(static_cast<unsigned char>(b[at])) << 8 | static_cast<unsigned char>(b[at + 1]);
}

// The record 0 of one part: the PalmDOC header, and the MOBI header with its EXTH block when present.
struct MobiHeader {
  unsigned compression = 0;
  unsigned textRecordCount = 0;
  unsigned encryption = 0;
  bool hasMobi = false;
  std::uint32_t headerLength = 0;
  std::uint32_t encoding = 1252;
  std::uint32_t version = 0;
  std::string fullName;
  std::uint32_t firstImage = kNoIndex;
  unsigned extraFlags = 0;
  std::vector<std::pair<std::uint32_t, std::string>> exth;

  std::vector<std::string> exthValues(std::uint32_t type) const {
    std::vector<std::string> values;
    for (const auto& [t, v] : exth)
      if (t == type) values.push_back(v);
    return values;
  }
  std::optional<std::uint32_t> exthNumber(std::uint32_t type) const {
    for (const auto& [t, v] : exth)
      if (t == type && v.size() >= 4) return be32(v, 0);
    return std::nullopt;
  }
};

MobiHeader readHeader(std::string_view record) {
  MobiHeader h;
  if (record.size() < 16) throw BookOpenError("This MOBI file's first record is too short");
  h.compression = be16(record, 0);
  h.textRecordCount = be16(record, 8);
  h.encryption = be16(record, 12);
  if (record.size() < 24 || record.substr(16, 4) != "MOBI") return h;
  h.hasMobi = true;
  h.headerLength = be32(record, 20);
  h.encoding = be32(record, 28);
  h.version = be32(record, 36);
  std::uint32_t nameOffset = be32(record, 84), nameLength = be32(record, 88);
  if (nameOffset < record.size()) h.fullName = std::string(record.substr(nameOffset, nameLength));
  if (record.size() >= 112) h.firstImage = be32(record, 108);
  if (h.headerLength >= 0xE4 && record.size() >= 0xF4) h.extraFlags = be16(record, 0xF2);
  std::uint32_t exthFlags = be32(record, 128);
  std::uint64_t exthAt = 16 + static_cast<std::uint64_t>(h.headerLength);
  if ((exthFlags & 0x40) && exthAt + 12 <= record.size() && record.substr(exthAt, 4) == "EXTH") {
    std::uint32_t count = be32(record, exthAt + 8);
    std::uint64_t at = exthAt + 12;
    for (std::uint32_t k = 0; k < count && at + 8 <= record.size(); ++k) {
      std::uint32_t type = be32(record, at), length = be32(record, at + 4);
      if (length < 8 || at + length > record.size()) break;
      h.exth.emplace_back(type, std::string(record.substr(at + 8, length - 8)));
      at += length;
    }
  }
  return h;
}

std::string palmDocDecompress(std::string_view in) {
  std::string out;
  out.reserve(in.size() * 2);
  for (std::size_t i = 0; i < in.size() && out.size() < kMaxRecordOutput;) {
    auto c = static_cast<unsigned char>(in[i++]);
    if (c == 0 || (c >= 0x09 && c <= 0x7F)) {
      out += static_cast<char>(c);
    } else if (c <= 0x08) {
      std::size_t n = std::min<std::size_t>(c, in.size() - i);
      out.append(in.substr(i, n));
      i += n;
    } else if (c >= 0xC0) {
      out += ' ';
      out += static_cast<char>(c ^ 0x80);
    } else if (i < in.size()) {
      unsigned pair = ((c << 8) | static_cast<unsigned char>(in[i++])) & 0x3FFF;
      std::size_t distance = pair >> 3, length = (pair & 7) + 3;
      if (distance == 0 || distance > out.size()) continue;  // a broken reference copies nothing
      for (std::size_t k = 0; k < length; ++k) out += out[out.size() - distance];
    }
  }
  return out;
}

// How much of decoded-to-be UTF-8 ends with a whole character: a sequence the record's end cut short waits
// for the next record.
std::size_t wholeUtf8(std::string_view bytes) {
  std::size_t n = bytes.size();
  for (std::size_t back = 1; back <= 3 && back <= n; ++back) {
    auto b = static_cast<unsigned char>(bytes[n - back]);
    if ((b & 0xC0) == 0x80) continue;
    std::size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return need > back ? n - back : n;
  }
  return n;
}

// Trailing entries sit at the end of each text record: sizes written backwards, then multibyte bytes.
std::string_view withoutTrailingEntries(std::string_view record, unsigned flags) {
  std::size_t size = record.size();
  for (unsigned bits = flags >> 1; bits; bits >>= 1) {
    if (!(bits & 1)) continue;
    std::size_t entry = 0;
    int shift = 0;
    for (std::size_t pos = size; pos > 0;) {
      auto v = static_cast<unsigned char>(record[--pos]);
      entry |= static_cast<std::size_t>(v & 0x7F) << shift;
      shift += 7;
      if ((v & 0x80) || shift >= 28 || pos == 0) break;
    }
    size = entry >= size ? 0 : size - entry;
  }
  if ((flags & 1) && size > 0) {
    std::size_t multibyte = (static_cast<unsigned char>(record[size - 1]) & 3) + 1;
    size = multibyte >= size ? 0 : size - multibyte;
  }
  return record.substr(0, size);
}

class MobiReader : public BookReader {
 public:
  MobiReader(std::string_view bytes, const ReadLimits& limits) : budget_(limits), bytes_(bytes) {
    if (bytes.size() < 78) throw BookOpenError("This MOBI file is too short");
    palmName_ = std::string(bytes.substr(0, 32));
    palmName_.resize(palmName_.find('\0') == std::string::npos ? palmName_.size() : palmName_.find('\0'));
    unsigned count = be16(bytes, 76);
    for (unsigned k = 0; k < count && 78 + 8 * (k + 1) <= bytes.size(); ++k) offsets_.push_back(be32(bytes, 78 + 8 * k));
    if (offsets_.empty()) throw BookOpenError("This MOBI file has no records");
    header_ = readHeader(record(0));
    if (header_.encryption != 0) throw CopyProtectedError();
    // A combined file names the KF8 part's first record; the newer part describes the book better.
    if (auto boundary = header_.exthNumber(121); boundary && *boundary > 0 && *boundary < offsets_.size()) {
      try {
        MobiHeader kf8 = readHeader(record(*boundary));
        if (kf8.hasMobi && kf8.encryption == 0) {
          kf8Start_ = *boundary;
          firstImage_ = header_.firstImage;
          header_ = std::move(kf8);
          return;
        }
      } catch (const BookOpenError&) {
      }
    }
    firstImage_ = header_.firstImage;
  }

  BookMetadata metadata() const override {
    BookMetadata m;
    auto text = [&](const std::string& raw) { return decode(raw); };
    auto titles = header_.exthValues(503);
    if (!titles.empty()) {
      m.title.push_back(text(titles.front()));
    } else if (!header_.fullName.empty()) {
      m.title.push_back(text(header_.fullName));
    } else {
      m.title.push_back(windows1252ToUtf8(palmName_));
    }
    for (const auto& v : header_.exthValues(100)) m.author.push_back(text(v));
    for (const auto& v : header_.exthValues(105)) m.subject.push_back(text(v));
    for (const auto& v : header_.exthValues(103)) m.description.push_back(text(v));
    return m;
  }

  std::optional<CoverPicture> cover() const override {
    if (firstImage_ == kNoIndex) return std::nullopt;
    auto offset = header_.exthNumber(201);
    if (!offset || *offset == kNoIndex) offset = header_.exthNumber(202);
    if (!offset || *offset == kNoIndex) return std::nullopt;
    std::uint64_t index = static_cast<std::uint64_t>(firstImage_) + *offset;
    if (index >= offsets_.size()) return std::nullopt;
    return CoverPicture{std::string(record(static_cast<std::size_t>(index))), std::nullopt};
  }

  std::string sampleText() const override {
    if (header_.compression != kNoCompression && header_.compression != kPalmDocCompression) return {};
    // Text records are decompressed one after the other and their text taken as they come, until the
    // sample is long enough: nothing is decompressed twice, and nothing after the sample.
    BodyTextReader markup(&budget_, kSampleLength);
    std::string plain, pending;  // pending: the start of a character the last record cut short
    std::size_t plainLength = 0, taken = 0;
    auto take = [&](std::string_view raw) {
      pending += raw;
      std::size_t whole = header_.encoding == 65001 ? wholeUtf8(pending) : pending.size();
      std::string text = decode(std::string_view(pending).substr(0, whole));
      pending.erase(0, whole);
      if (header_.hasMobi) return markup.feed(text);
      plain += text;
      plainLength += textLength(text);
      return plainLength < kSampleLength;
    };
    for (unsigned k = 1; k <= header_.textRecordCount && taken < kSampleMarkupBytes; ++k) {
      std::size_t index = kf8Start_ + k;
      if (index >= offsets_.size()) break;
      std::string_view data = withoutTrailingEntries(record(index), header_.extraFlags);
      std::string raw = header_.compression == kPalmDocCompression ? palmDocDecompress(data) : std::string(data);
      budget_.spendInflated(raw.size());
      taken += raw.size();
      if (!take(raw)) break;
    }
    if (!pending.empty()) {  // the book's text ends inside a character
      std::string text = decode(pending);
      if (header_.hasMobi) markup.feed(text);
      else plain += text;
    }
    std::string text = header_.hasMobi ? markup.finish() : std::move(plain);
    text += '\n';
    return text;
  }

 private:
  std::string_view record(std::size_t index) const {
    std::size_t start = offsets_[index];
    std::size_t end = index + 1 < offsets_.size() ? offsets_[index + 1] : bytes_.size();
    if (start > bytes_.size() || end > bytes_.size() || end < start) return {};
    return bytes_.substr(start, end - start);
  }

  std::string decode(std::string_view raw) const {
    return header_.encoding == 65001 ? sanitizeUtf8(raw) : windows1252ToUtf8(raw);
  }

  mutable ReadBudget budget_;
  std::string_view bytes_;
  std::string palmName_;
  std::vector<std::uint32_t> offsets_;
  MobiHeader header_;
  std::size_t kf8Start_ = 0;
  std::uint32_t firstImage_ = kNoIndex;
};

}  // namespace

std::unique_ptr<BookReader> openMobiReader(std::string_view bytes, const ReadLimits& limits) {
  return std::make_unique<MobiReader>(bytes, limits);
}

}  // namespace tomelin::library
