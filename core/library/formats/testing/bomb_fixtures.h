// Hostile book files built in memory for tests and benchmarks: small files that would make a careless
// reader inflate, decompress, parse or draw far more than a book ever needs. The large repetitive parts
// are compressed as they are made, so building one never holds its inflated form.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/library/formats/testing/book_fixtures.h"

namespace tomelin::library::fixtures {

// `pattern` repeated until `size` bytes, compressed with raw deflate (ZIP) or with the zlib wrapper (PDF's
// FlateDecode). Also gives the CRC-32 of the inflated bytes, which a ZIP entry records.
struct Deflated {
  std::string bytes;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
};

// Compresses the pieces `next` hands out (an empty piece ends the data).
template <typename Next>
Deflated deflatePieces(Next next, bool zlibWrapper) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, zlibWrapper ? 15 : -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
  Deflated out;
  out.crc = static_cast<std::uint32_t>(::crc32(0, nullptr, 0));
  std::vector<char> buffer(1u << 16);
  for (;;) {
    std::string_view piece = next();
    out.size += piece.size();
    if (!piece.empty())
      out.crc = static_cast<std::uint32_t>(::crc32(out.crc, reinterpret_cast<const Bytef*>(piece.data()), static_cast<uInt>(piece.size())));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(piece.data()));
    z.avail_in = static_cast<uInt>(piece.size());
    int flush = piece.empty() ? Z_FINISH : Z_NO_FLUSH;
    int status;
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer.data());
      z.avail_out = static_cast<uInt>(buffer.size());
      status = deflate(&z, flush);
      out.bytes.append(buffer.data(), buffer.size() - z.avail_out);
    } while (z.avail_out == 0);
    if (flush == Z_FINISH && status == Z_STREAM_END) break;
  }
  deflateEnd(&z);
  return out;
}

inline Deflated deflateRepeated(std::string_view pattern, std::uint64_t size, bool zlibWrapper = false) {
  std::string chunk;
  while (chunk.size() < (1u << 16)) chunk += pattern;  // chunk[i] == pattern[i % pattern.size()]
  std::uint64_t left = size;
  std::size_t phase = 0;
  return deflatePieces(
      [&]() -> std::string_view {
        std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size() - pattern.size()));
        std::string_view piece = std::string_view(chunk).substr(phase, n);
        phase = (phase + n) % pattern.size();
        left -= n;
        return piece;
      },
      zlibWrapper);
}

inline Deflated deflateBytes(std::string_view data, bool zlibWrapper = false) {
  bool given = false;
  return deflatePieces(
      [&]() -> std::string_view {
        if (given) return {};
        given = true;
        return data;
      },
      zlibWrapper);
}

// A ZIP entry compressed with deflate. `declaredSize` is the inflated size the headers claim; by default
// the true one.
struct DeflatedEntry {
  std::string name;
  Deflated data;
  std::optional<std::uint32_t> declaredSize;
};

inline std::string zipDeflatedBytes(const std::vector<DeflatedEntry>& entries) {
  std::vector<ZipEntryBytes> deflated;
  for (const auto& entry : entries)
    deflated.push_back({entry.name, entry.data.bytes, 8, entry.data.crc,
                        entry.declaredSize ? *entry.declaredSize : static_cast<std::uint32_t>(entry.data.size)});
  return zipArchive(deflated);
}

// An EPUB whose spine names one content document `repeats` times; that document is `markupBytes` of
// `pattern` (the HTML parser supplies html and body itself).
inline std::string epubSpineBomb(std::uint64_t markupBytes, int repeats, std::string_view pattern = "<p></p>") {
  std::vector<DeflatedEntry> entries;
  entries.push_back({"mimetype", deflateBytes("application/epub+zip"), {}});
  entries.push_back({"META-INF/container.xml",
                     deflateBytes("<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:"
                                  "xmlns:container\"><rootfiles><rootfile full-path=\"content.opf\" media-type=\"application/"
                                  "oebps-package+xml\"/></rootfiles></container>"),
                     {}});
  std::string spine;
  for (int k = 0; k < repeats; ++k) spine += "<itemref idref=\"c\"/>";
  entries.push_back({"content.opf",
                     deflateBytes("<?xml version=\"1.0\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\">"
                                  "<metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:title>Spine Bomb</dc:title>"
                                  "</metadata><manifest><item id=\"c\" href=\"c.xhtml\" media-type=\"application/xhtml+xml\"/>"
                                  "</manifest><spine>" + spine + "</spine></package>"),
                     {}});
  entries.push_back({"c.xhtml", deflateRepeated(pattern, markupBytes), {}});
  return zipDeflatedBytes(entries);
}

// A MOBI file whose record table names `records` records, all text, uncompressed, each one spanning the
// same `blockBytes` block of markup (`pattern` repeated): every other record is that whole block.
inline std::string mobiRecordBomb(unsigned records = 65535, std::size_t blockBytes = 1u << 20,
                                  std::string_view pattern = "<b></b>") {
  MobiSpec spec;
  spec.compress = false;
  spec.html = "<html><body><p>x</p></body></html>";
  MobiRecords part = mobiPart(spec, 0xFFFFFFFF, std::nullopt);
  std::string record0 = part.record0;
  // The text record count (16 bits at 8) claims every record after record 0.
  record0[8] = char((records - 1) >> 8), record0[9] = char((records - 1) & 0xFF);
  std::string out(78, '\0');
  std::memcpy(out.data(), "Record_Bomb", 11);
  std::memcpy(out.data() + 60, "BOOKMOBI", 8);
  out[76] = char(records >> 8), out[77] = char(records & 0xFF);
  std::uint32_t record0At = static_cast<std::uint32_t>(78 + 8 * records + 2);
  std::uint32_t blockAt = record0At + static_cast<std::uint32_t>(record0.size());
  std::uint32_t blockEnd = blockAt + static_cast<std::uint32_t>(blockBytes);
  for (unsigned k = 0; k < records; ++k) {
    putBe32(out, k == 0 ? record0At : (k % 2 ? blockAt : blockEnd));
    putBe32(out, 2 * k);
  }
  out += std::string(2, '\0');
  out += record0;
  std::string block;
  while (block.size() < blockBytes) block += pattern;
  block.resize(blockBytes);
  out += block;
  return out;
}

// A PDF of one page whose content stream is given (compressed with FlateDecode when `deflated`), and
// whose media box is `width` × `height` points.
inline std::string pdfWithContent(const Deflated& content, double width = 612, double height = 792) {
  std::vector<std::string> objects;
  char box[96];
  std::snprintf(box, sizeof box, "[0 0 %.3f %.3f]", width, height);
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  objects.push_back("<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) +
                    " /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>");
  objects.push_back("<< /Length " + std::to_string(content.bytes.size()) + " /Filter /FlateDecode >>\nstream\n" + content.bytes +
                    "\nendstream");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  return pdfFile(objects);
}

// One page whose content stream inflates to `contentBytes` of text drawing: every operator shows a few
// letters inside the page, so a text extractor that keeps every word grows with the stream.
inline std::string pdfStreamBomb(std::uint64_t contentBytes) {
  return pdfWithContent(deflateRepeated("BT /F1 12 Tf 72 700 Td (abcd) Tj ET\n", contentBytes, true));
}

// A tiny PDF whose only page is 1 point wide and 300,000,000 points tall.
inline std::string pdfTallPage(double height = 300'000'000) {
  return pdfWithContent(deflateBytes("", true), 1, height);
}

}  // namespace tomelin::library::fixtures
