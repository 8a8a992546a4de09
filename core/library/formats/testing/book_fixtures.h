// Small book files built in memory for tests, benchmarks and fuzzing seeds: EPUB 2 and 3, MOBI, AZW3 and
// combined KF8 files, FictionBook (plain and zipped), comic archives, PDF (text and picture-only, and one
// locked with a password), TXT in each encoding, and pictures in every format a cover can have.
#pragma once

#include <gif_lib.h>
#include <png.h>
#include <webp/encode.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/library/formats/cover_picture.h"

namespace tomelin::library::fixtures {

// ---- pictures ----

// A picture of one colour (r, g, b, a).
inline Picture solidPicture(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
  Picture p{width, height, {}};
  // Four bytes per pixel with no padding between rows. The cast makes the product a size_t before
  // height and 4 are multiplied in.
  p.rgba.resize(static_cast<std::size_t>(width) * height * 4);
  for (std::size_t i = 0; i < p.rgba.size(); i += 4) p.rgba[i] = r, p.rgba[i + 1] = g, p.rgba[i + 2] = b, p.rgba[i + 3] = a;
  return p;
}

// Uses libpng's simplified API in two calls: the first, with no buffer, only works out the size,
// the second writes into a string of that size. Either one failing throws.
inline std::string pngBytes(const Picture& p) {
  png_image image;
  // libpng expects the version to be set and the rest of the structure to start as zero, its
  // opaque pointer above all.
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(p.width);
  image.height = static_cast<png_uint_32>(p.height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, p.rgba.data(), 0, nullptr)) throw std::runtime_error("png size");
  std::string out(size, '\0');
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, p.rgba.data(), 0, nullptr)) throw std::runtime_error("png");
  // The second call leaves in size the number of bytes it wrote, so the string ends where the PNG
  // does.
  out.resize(size);
  return out;
}

// JPEG is lossy and has no alpha, so a test that decodes these bytes should allow for small colour
// differences.
inline std::string jpegBytes(const Picture& p) { return encodeJpeg(p, 90); }

// Lossless, so opaque pixels decode to exactly the colours given. The encoder allocates the output
// buffer, which is copied into the string before WebPFree releases it.
inline std::string webpBytes(const Picture& p) {
  std::uint8_t* out = nullptr;
  std::size_t size = WebPEncodeLosslessRGBA(p.rgba.data(), p.width, p.height, p.width * 4, &out);
  std::string bytes(reinterpret_cast<char*>(out), size);
  WebPFree(out);
  return bytes;
}

// Low byte first: 0x0403 is appended as 03 04. Bits above the sixteenth are dropped.
inline void putLe16(std::string& s, unsigned v) { s += char(v & 0xFF), s += char(v >> 8 & 0xFF); }
inline void putLe32(std::string& s, std::uint32_t v) { putLe16(s, v & 0xFFFF), putLe16(s, v >> 16); }

// 24 bits per pixel, bottom-up, the common form.
inline std::string bmpBytes(const Picture& p) {
  // BMP rows are padded to a multiple of four bytes: a width of 3 needs 9 bytes and takes 12,
  // while a width of 4 needs exactly 12.
  std::size_t stride = (static_cast<std::size_t>(p.width) * 3 + 3) / 4 * 4;
  std::string s = "BM";
  // The whole file's size: 14 bytes of file header and 40 of info header make 54, followed by the
  // padded rows. The same 54 is given below as the place where the pixels start.
  putLe32(s, static_cast<std::uint32_t>(54 + stride * p.height));
  putLe32(s, 0);
  putLe32(s, 54);
  putLe32(s, 40);
  putLe32(s, static_cast<std::uint32_t>(p.width));
  // A positive height means that the bottom row comes first, which is why the loop below counts y
  // down.
  putLe32(s, static_cast<std::uint32_t>(p.height));
  putLe16(s, 1), putLe16(s, 24);
  for (int k = 0; k < 6; ++k) putLe32(s, 0);
  for (int y = p.height - 1; y >= 0; --y) {
    std::string row;
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* px = p.rgba.data() + (static_cast<std::size_t>(y) * p.width + x) * 4;
      // BMP stores blue, green, red. Alpha is dropped.
      row += char(px[2]), row += char(px[1]), row += char(px[0]);
    }
    row.resize(stride, '\0');
    s += row;
  }
  return s;
}

// The output callback for giflib. UserData is the string pointer given to EGifOpen, and returning
// the full length tells giflib that everything was written.
inline int writeGifBytes(GifFileType* gif, const GifByteType* data, int length) {
  static_cast<std::string*>(gif->UserData)->append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
  return length;
}

// One colour taken from the picture's first pixel (the fixtures are single-coloured).
inline std::string gifBytes(const Picture& p) {
  std::string out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, writeGifBytes, &error);
  // giflib accepts only colour maps whose size is a power of two, so a second, unused black entry
  // goes with the one colour.
  GifColorType colors[2] = {{p.rgba[0], p.rgba[1], p.rgba[2]}, {0, 0, 0}};
  ColorMapObject* map = GifMakeMapObject(2, colors);
  EGifPutScreenDesc(gif, p.width, p.height, 1, 0, map);
  EGifPutImageDesc(gif, 0, 0, p.width, p.height, false, nullptr);
  // Every pixel is index 0, the picture's colour, so this one line serves for all the rows.
  std::vector<GifPixelType> line(static_cast<std::size_t>(p.width), 0);
  for (int y = 0; y < p.height; ++y) EGifPutLine(gif, line.data(), p.width);
  // Closing writes the GIF trailer and frees the handle, so the output is complete only after
  // this. The map is still ours to free, as giflib made its own copy for the screen description.
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

// ---- ZIP ----

inline std::uint32_t crc32(std::string_view data) {
  // Built once, on the first call. Entry i is what eight single-bit steps of the reflected CRC-32
  // polynomial make of the byte i.
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  // The register starts as all ones and is inverted at the end, as ZIP's CRC-32 requires. Empty
  // data gives 0, and "123456789" gives 0xCBF43926.
  std::uint32_t c = 0xFFFFFFFFu;
  for (char ch : data) c = table[(c ^ static_cast<unsigned char>(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// One entry of a ZIP archive as written: its name, the bytes stored, the method (0 stored, 8 deflated), and
// the CRC and inflated size the headers give.
struct ZipEntryBytes {
  std::string name;
  std::string bytes;
  unsigned method = 0;
  std::uint32_t crc = 0;
  // zipArchive writes the method, CRC and inflated size as given and does not compare them with
  // the bytes, so an entry can state values that do not match its content.
  std::uint32_t inflatedSize = 0;
};

// A ZIP archive of these entries, in the order given, with its central directory.
inline std::string zipArchive(const std::vector<ZipEntryBytes>& entries) {
  // Both parts grow side by side: local headers with their data in out, directory entries in
  // central, which is appended once all the data is in place.
  std::string out, central;
  for (const auto& entry : entries) {
    // Taken before the local header is appended, since the directory entry must point at that
    // header and not at the data.
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    // The 26 bytes that local and central headers share, in the same order: version needed, flags,
    // method, time, date, CRC, stored size, inflated size, name length and extra length. Name and
    // extra field lengths are 16 bits wide.
    auto common = [&](std::string& s) {
      putLe16(s, 20), putLe16(s, 0), putLe16(s, entry.method), putLe16(s, 0), putLe16(s, 0);
      putLe32(s, entry.crc), putLe32(s, static_cast<std::uint32_t>(entry.bytes.size())), putLe32(s, entry.inflatedSize);
      putLe16(s, static_cast<unsigned>(entry.name.size())), putLe16(s, 0);
    };
    out += std::string("PK\x03\x04", 4);
    common(out);
    out += entry.name + entry.bytes;
    central += std::string("PK\x01\x02", 4);
    putLe16(central, 20);
    common(central);
    // Comment length, disk number, internal and external attributes, then the local header's
    // offset. The fixed part of a directory entry is thus 46 bytes.
    putLe16(central, 0), putLe16(central, 0), putLe16(central, 0), putLe32(central, 0), putLe32(central, offset);
    central += entry.name;
  }
  // For one entry named "a" with 2 bytes of data the directory starts at 30 + 1 + 2 = 33.
  std::uint32_t centralAt = static_cast<std::uint32_t>(out.size());
  out += central;
  out += std::string("PK\x05\x06", 4);
  putLe16(out, 0), putLe16(out, 0);
  // The entry count is written twice, for this disk and for the whole archive. It has 16 bits, so
  // there is room for at most 65535 entries.
  putLe16(out, static_cast<unsigned>(entries.size())), putLe16(out, static_cast<unsigned>(entries.size()));
  putLe32(out, static_cast<std::uint32_t>(central.size())), putLe32(out, centralAt), putLe16(out, 0);
  return out;
}

// A ZIP archive with every entry stored (not compressed), in the order given.
inline std::string zipBytes(const std::vector<std::pair<std::string, std::string>>& entries) {
  // Stored entries have the same size on both sides, so the stored and inflated sizes in the
  // headers agree, and the CRC is computed from the real data.
  std::vector<ZipEntryBytes> stored;
  for (const auto& [name, data] : entries)
    stored.push_back({name, data, 0, crc32(data), static_cast<std::uint32_t>(data.size())});
  return zipArchive(stored);
}

// ---- EPUB ----

enum class CoverStyle { None, Epub3Property, Epub2Meta, GuidePage };

// The defaults describe a one-chapter EPUB 3 without a cover. The version goes only into the
// package element: it does not change the cover style, so an EPUB 2 book needs both set.
struct EpubSpec {
  int version = 3;
  std::string title = "A Test Book";
  std::vector<std::string> creators = {"Ann Writer"};
  std::vector<std::string> subjects;
  std::string description;
  // Inserted as markup without escaping, unlike the title, creators, subjects and description.
  std::vector<std::string> chapters = {"<p>Hello world.</p>"};  // each one body's content
  std::optional<std::string> rawChapter;                        // replaces the first chapter's whole file
  std::vector<bool> linear;                                     // per chapter; all linear when shorter
  std::optional<std::string> cover;                             // picture bytes (PNG)
  CoverStyle coverStyle = CoverStyle::Epub3Property;
  // Written unchanged as META-INF/encryption.xml. Nothing in the archive is encrypted because of
  // it.
  std::optional<std::string> encryptionXml;
};

// Looks at each input character once, so the ampersand of an entity it has added is not escaped
// again. Single quotes stay as they are, so attribute values must stand in double quotes.
inline std::string xmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else if (c == '"') out += "&quot;";
    else out += c;
  }
  return out;
}

inline std::string epubBytes(const EpubSpec& spec) {
  std::vector<std::pair<std::string, std::string>> files;
  // EPUB wants this entry first and uncompressed. zipBytes keeps the order and stores everything,
  // so it must stay the first one added.
  files.emplace_back("mimetype", "application/epub+zip");
  files.emplace_back("META-INF/container.xml",
                     "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
                     "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
                     "</rootfiles></container>");
  if (spec.encryptionXml) files.emplace_back("META-INF/encryption.xml", *spec.encryptionXml);
  std::string metadata = "<dc:title>" + xmlEscape(spec.title) + "</dc:title>";
  for (const auto& c : spec.creators) metadata += "<dc:creator>" + xmlEscape(c) + "</dc:creator>";
  for (const auto& s : spec.subjects) metadata += "<dc:subject>" + xmlEscape(s) + "</dc:subject>";
  if (!spec.description.empty()) metadata += "<dc:description>" + xmlEscape(spec.description) + "</dc:description>";
  // Collected separately and joined only at the end, because the cover below can still add to the
  // metadata, the manifest and the guide.
  std::string manifest, spine, guide;
  for (std::size_t i = 0; i < spec.chapters.size(); ++i) {
    std::string id = "c" + std::to_string(i);
    manifest += "<item id=\"" + id + "\" href=\"text/ch" + std::to_string(i) + ".xhtml\" media-type=\"application/xhtml+xml\"/>";
    // Chapters past the end of the list count as linear: with three chapters and {true, false},
    // only the second gets linear="no".
    bool linear = i >= spec.linear.size() || spec.linear[i];
    spine += "<itemref idref=\"" + id + "\"" + (linear ? "" : " linear=\"no\"") + "/>";
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?><html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>c</title>"
                      "</head><body>" + spec.chapters[i] + "</body></html>";
    // Replaces the file's content only, so the manifest and spine still name it as chapter 0.
    // Without any chapters it has no effect.
    if (i == 0 && spec.rawChapter) doc = *spec.rawChapter;
    files.emplace_back("OEBPS/text/ch" + std::to_string(i) + ".xhtml", doc);
  }
  if (spec.cover && spec.coverStyle != CoverStyle::None) {
    std::string props = spec.coverStyle == CoverStyle::Epub3Property ? " properties=\"cover-image\"" : "";
    // The href is percent-encoded while the ZIP entry's name has a real space, so a reader must
    // decode the href to find the picture.
    manifest += "<item id=\"cover-pic\" href=\"images/cover%20art.png\" media-type=\"image/png\"" + props + "/>";
    files.emplace_back("OEBPS/images/cover art.png", *spec.cover);
    // The content must equal the id of the picture's manifest item, not its path.
    if (spec.coverStyle == CoverStyle::Epub2Meta) metadata += "<meta name=\"cover\" content=\"cover-pic\"/>";
    // Here the picture is found through a page: the guide names cover.xhtml, whose img leads to
    // the picture by a path relative to text/. The page is in the manifest but not in the spine.
    if (spec.coverStyle == CoverStyle::GuidePage) {
      manifest += "<item id=\"cover-page\" href=\"text/cover.xhtml\" media-type=\"application/xhtml+xml\"/>";
      files.emplace_back("OEBPS/text/cover.xhtml",
                         "<html xmlns=\"http://www.w3.org/1999/xhtml\"><body><img src=\"../images/cover%20art.png\"/></body></html>");
      guide = "<guide><reference type=\"cover\" title=\"Cover\" href=\"text/cover.xhtml\"/></guide>";
    }
  }
  std::string opf = "<?xml version=\"1.0\" encoding=\"utf-8\"?><package xmlns=\"http://www.idpf.org/2007/opf\" version=\"" +
                    std::to_string(spec.version) + ".0\" unique-identifier=\"id\"><metadata xmlns:dc=\"http://purl.org/dc/elements/1.1/\">" +
                    metadata + "</metadata><manifest>" + manifest + "</manifest><spine>" + spine + "</spine>" + guide + "</package>";
  // The path must match the one in container.xml. The manifest's hrefs are relative to this file's
  // folder, OEBPS/.
  files.emplace_back("OEBPS/content.opf", opf);
  return zipBytes(files);
}

// ---- MOBI ----

inline void putBe16(std::string& s, unsigned v) { s += char(v >> 8 & 0xFF), s += char(v & 0xFF); }
inline void putBe32(std::string& s, std::uint32_t v) { putBe16(s, v >> 16), putBe16(s, v & 0xFFFF); }
// Overwrites four bytes in place and does not grow the string, so at + 4 must not pass its end.
inline void setBe32(std::string& s, std::size_t at, std::uint32_t v) {
  s[at] = char(v >> 24), s[at + 1] = char(v >> 16 & 0xFF), s[at + 2] = char(v >> 8 & 0xFF), s[at + 3] = char(v & 0xFF);
}

// PalmDOC compression: back-references for repeats, space pairs, and escapes for high bytes.
inline std::string palmDocCompress(std::string_view in) {
  std::string out;
  // The latest position of each three-byte sequence met at the start of a step. Positions inside a
  // copied run or a space pair are not entered, which costs some matches but never makes a wrong
  // one.
  std::unordered_map<std::uint32_t, std::size_t> last;
  auto key = [&](std::size_t i) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(in[i + 1])) << 8 | static_cast<unsigned char>(in[i + 2]);
  };
  for (std::size_t i = 0; i < in.size();) {
    if (i + 3 <= in.size()) {
      auto found = last.find(key(i));
      std::optional<std::size_t> earlier;
      if (found != last.end()) earlier = found->second;
      // Entered after the lookup, so the position found always lies before i and the distance is
      // at least 1.
      last[key(i)] = i;
      // The distance has 11 bits in a back-reference, hence at most 2047. The length has three
      // bits that hold length - 3, hence 3 to 10 bytes.
      if (earlier && i - *earlier <= 2047) {
        std::size_t from = *earlier, length = 0;
        while (length < 10 && i + length < in.size() && in[from + length] == in[i + length]) ++length;
        if (length >= 3) {
          // A match may overlap the bytes it produces: "aaaaaa" becomes a literal 'a', then
          // distance 1 and length 5, or 0x8000 | 1 << 3 | 2 = 0x800A, which makes three bytes in
          // all.
          unsigned pair = 0x8000 | static_cast<unsigned>((i - from) << 3) | static_cast<unsigned>(length - 3);
          putBe16(out, pair);
          i += length;
          continue;
        }
      }
    }
    auto c = static_cast<unsigned char>(in[i]);
    if (c == ' ' && i + 1 < in.size() && static_cast<unsigned char>(in[i + 1]) >= 0x40 && static_cast<unsigned char>(in[i + 1]) <= 0x7F) {
      // A space and the character after it become one byte with the high bit set: " t" gives 0x74
      // ^ 0x80 = 0xF4. The range tested keeps the result at 0xC0 or above, clear of
      // back-references, which start with 0x80 to 0xBF.
      out += char(static_cast<unsigned char>(in[i + 1]) ^ 0x80);
      i += 2;
    } else if (c == 0 || (c >= 0x09 && c <= 0x7F)) {
      out += char(c);
      ++i;
    } else {
      // Bytes 0x01 to 0x08 and those from 0x80 up would be read as codes, so each follows a count
      // of one literal byte: C3 A9 becomes 01 C3 01 A9.
      out += '\x01';
      out += char(c);
      ++i;
    }
  }
  return out;
}

struct MobiSpec {
  std::string fullName = "A Mobi Book";
  std::optional<std::string> updatedTitle;  // EXTH 503
  std::vector<std::string> authors = {"Mo Author"};
  std::vector<std::string> subjects;
  std::string description;
  std::string html = "<html><body><p>Hello from a MOBI book.</p></body></html>";
  bool compress = true;
  bool multibyteTrailer = false;  // one trailing multibyte byte after each text record
  unsigned version = 6;           // 8 for a KF8 (AZW3) file
  // Only written into the header. The text records are not encrypted whatever the value.
  unsigned encryption = 0;
  std::optional<std::string> cover;  // picture bytes
};

// One part's records, kept in groups so that the callers can join them in file order and leave the
// pictures out of a second part.
struct MobiRecords {
  std::string record0;
  std::vector<std::string> text;
  std::vector<std::string> images;
};

inline std::string exthBlock(const MobiSpec& spec, std::optional<std::uint32_t> boundary) {
  std::vector<std::pair<std::uint32_t, std::string>> records;
  for (const auto& a : spec.authors) records.emplace_back(100, a);
  if (!spec.description.empty()) records.emplace_back(103, spec.description);
  for (const auto& s : spec.subjects) records.emplace_back(105, s);
  if (spec.updatedTitle) records.emplace_back(503, *spec.updatedTitle);
  auto number = [](std::uint32_t v) {
    std::string s;
    putBe32(s, v);
    return s;
  };
  // The cover is given as an offset from the first picture record, and it is the only picture, so
  // the offset is 0.
  if (spec.cover) records.emplace_back(201, number(0));
  // The record number of the KF8 part's own record 0, passed only for the first part of a combined
  // file.
  if (boundary) records.emplace_back(121, number(*boundary));
  std::string body;
  for (const auto& [type, data] : records) {
    putBe32(body, type);
    // The length counts the type and length fields too: the 9 bytes of "Mo Author" give 17.
    putBe32(body, static_cast<std::uint32_t>(8 + data.size()));
    body += data;
  }
  std::string block = "EXTH";
  // Counts the 12 bytes of tag, length and count, but not the zero bytes added below to reach a
  // multiple of four.
  putBe32(block, static_cast<std::uint32_t>(12 + body.size()));
  putBe32(block, static_cast<std::uint32_t>(records.size()));
  block += body;
  while (block.size() % 4) block += '\0';
  return block;
}

// Record 0 and text records for one part; firstImage is the absolute index of the first picture record.
inline MobiRecords mobiPart(const MobiSpec& spec, std::uint32_t firstImage, std::optional<std::uint32_t> boundary) {
  MobiRecords part;
  // Each piece of 4096 bytes is compressed on its own, so back-references never reach into another
  // record: 5000 bytes of html make records of 4096 and 904 bytes before compression. Empty html
  // makes no text records.
  for (std::size_t at = 0; at < spec.html.size(); at += 4096) {
    std::string chunk = spec.html.substr(at, 4096);
    std::string record = spec.compress ? palmDocCompress(chunk) : chunk;
    // Added after compression, so it is no part of the compressed data. A reader must strip it
    // first, as told by the flag set in the header below.
    if (spec.multibyteTrailer) record += '\0';
    part.text.push_back(record);
  }
  std::string& r = part.record0;
  // Starts the 16-byte PalmDOC header: compression (2 for PalmDOC, 1 for none), the uncompressed
  // text length, the text record count, the record size and the encryption type.
  putBe16(r, spec.compress ? 2 : 1), putBe16(r, 0);
  putBe32(r, static_cast<std::uint32_t>(spec.html.size()));
  putBe16(r, static_cast<unsigned>(part.text.size())), putBe16(r, 4096);
  putBe16(r, spec.encryption), putBe16(r, 0);
  // The MOBI header follows those 16 bytes, so a position in this string is 16 less than the
  // position in record 0. It ends at 248, where the EXTH block starts.
  std::string mobi(232, '\0');
  std::memcpy(mobi.data(), "MOBI", 4);
  setBe32(mobi, 4, 232);
  setBe32(mobi, 8, 2);
  setBe32(mobi, 12, 65001);
  setBe32(mobi, 20, spec.version);
  // An absolute record number, or all ones when there is no picture.
  setBe32(mobi, 92, spec.cover ? firstImage : 0xFFFFFFFF);
  setBe32(mobi, 112, 0x40);
  // The flags for trailing data stand at 0xF2 in record 0. Bit 0 says that each text record ends
  // with multibyte trailing bytes.
  mobi[0xF2 - 16] = 0, mobi[0xF3 - 16] = spec.multibyteTrailer ? 1 : 0;
  r += mobi;
  r += exthBlock(spec, boundary);
  std::uint32_t nameAt = static_cast<std::uint32_t>(r.size());
  r += spec.fullName;
  r += std::string(4, '\0');
  // The name's place is known only once the EXTH block has been added, so it is filled in here.
  // These two positions count from the start of record 0, without the 16 subtracted.
  setBe32(r, 84, nameAt);
  setBe32(r, 88, static_cast<std::uint32_t>(spec.fullName.size()));
  if (spec.cover) part.images.push_back(*spec.cover);
  return part;
}

inline std::string palmDatabase(const std::string& name, const std::vector<std::string>& records) {
  std::string out(78, '\0');
  // At most 31 bytes, so the 32-byte name field always ends with a zero.
  std::memcpy(out.data(), name.data(), std::min<std::size_t>(name.size(), 31));
  std::memcpy(out.data() + 60, "BOOKMOBI", 8);
  out[76] = char(records.size() >> 8), out[77] = char(records.size() & 0xFF);
  // The first record follows the 78-byte header, 8 bytes of list per record and the two padding
  // bytes added after the list: with three records that is 78 + 24 + 2 = 104.
  std::uint32_t offset = static_cast<std::uint32_t>(78 + 8 * records.size() + 2);
  for (std::size_t i = 0; i < records.size(); ++i) {
    putBe32(out, offset);
    putBe32(out, static_cast<std::uint32_t>(2 * i));
    offset += static_cast<std::uint32_t>(records[i].size());
  }
  out += std::string(2, '\0');
  for (const auto& r : records) out += r;
  return out;
}

// A MOBI 6 or a KF8-only (AZW3) file.
inline std::string mobiBytes(const MobiSpec& spec) {
  // The text record count is rounded up as the loop in mobiPart does, and the two must agree: 5000
  // bytes of html give 1 + 2 = 3, with record 0, text in records 1 and 2, and the picture in
  // record 3.
  MobiRecords part = mobiPart(spec, static_cast<std::uint32_t>(1 + (spec.html.size() + 4095) / 4096), std::nullopt);
  std::vector<std::string> records{part.record0};
  records.insert(records.end(), part.text.begin(), part.text.end());
  records.insert(records.end(), part.images.begin(), part.images.end());
  return palmDatabase("Palm_Name", records);
}

// A combined file: the MOBI 6 part, its pictures, "BOUNDARY", then the KF8 part.
inline std::string combinedMobiBytes(const MobiSpec& mobi6, MobiSpec kf8) {
  kf8.version = 8;
  std::uint32_t textCount = static_cast<std::uint32_t>((mobi6.html.size() + 4095) / 4096);
  std::uint32_t firstImage = 1 + textCount;
  // The number of the "BOUNDARY" record. With one text record and a cover, the picture is record
  // 2, the boundary 3, and the KF8 part starts at 4, the number that goes into the first part's
  // EXTH block.
  std::uint32_t boundaryIndex = firstImage + (mobi6.cover ? 1 : 0);
  MobiRecords first = mobiPart(mobi6, firstImage, boundaryIndex + 1);
  // Both parts share the pictures of the first, so this part gets the same picture index and its
  // own images are not added. A cover in kf8 therefore needs one in mobi6 as well.
  MobiRecords second = mobiPart(kf8, firstImage, std::nullopt);
  std::vector<std::string> records{first.record0};
  records.insert(records.end(), first.text.begin(), first.text.end());
  records.insert(records.end(), first.images.begin(), first.images.end());
  records.push_back("BOUNDARY");
  records.push_back(second.record0);
  records.insert(records.end(), second.text.begin(), second.text.end());
  return palmDatabase("Palm_Name", records);
}

// ---- FictionBook ----

struct Fb2Spec {
  // The title is escaped when written. The other texts go in as they are, so they must already be
  // valid XML.
  std::string title = "A FictionBook";
  std::vector<std::pair<std::string, std::string>> authors = {{"Fiona", "Writer"}};
  std::vector<std::string> genres = {"sf_fantasy"};
  std::string annotation = "<p>An <emphasis>exciting</emphasis> tale.</p><p>Second line.</p>";
  std::vector<std::string> sections = {"<p>First section text.</p>"};
  std::optional<std::string> cover;  // picture bytes
  std::string notes;                 // text of a notes body
};

inline std::string fb2Bytes(const Fb2Spec& spec) {
  std::string info;
  for (const auto& g : spec.genres) info += "<genre>" + g + "</genre>";
  for (const auto& [first, last] : spec.authors)
    info += "<author><first-name>" + first + "</first-name><last-name>" + last + "</last-name></author>";
  info += "<book-title>" + xmlEscape(spec.title) + "</book-title><annotation>" + spec.annotation + "</annotation>";
  // Points to the binary element by its id, so the two names must stay the same.
  if (spec.cover) info += "<coverpage><image l:href=\"#cover.png\"/></coverpage>";
  std::string body;
  for (const auto& s : spec.sections) body += "<section>" + s + "</section>";
  std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?><FictionBook xmlns=\"http://www.gribuser.ru/xml/fictionbook/2.0\" "
                    "xmlns:l=\"http://www.w3.org/1999/xlink\"><description><title-info>" + info +
                    "</title-info></description><body>" + body + "</body>";
  if (!spec.notes.empty()) out += "<body name=\"notes\"><section><p>" + spec.notes + "</p></section></body>";
  // FictionBook holds pictures as bare base64, so the data URL's prefix is cut off.
  if (spec.cover) out += "<binary id=\"cover.png\" content-type=\"image/png\">" + toDataUrl("", *spec.cover).substr(13) + "</binary>";
  out += "</FictionBook>";
  return out;
}

// ---- PDF ----

struct PdfPage {
  // Not explicit, so a plain string can stand for a page in a list of pages. A page with a picture
  // and empty text has no text to extract.
  PdfPage(std::string text = "", std::optional<Picture> picture = std::nullopt)
      : text(std::move(text)), picture(std::move(picture)) {}
  std::string text;                // drawn as one line
  std::optional<Picture> picture;  // drawn over the whole page
};

struct PdfSpec {
  std::vector<PdfPage> pages = {{"Hello PDF"}};
  std::map<std::string, std::string> info;  // "Title", "Author", "Subject", "Keywords"
  // In points, 72 to the inch, which makes US Letter. The text line is placed at height 700, so a
  // lower page would not show it.
  double width = 612, height = 792;
  bool locked = false;  // an Encrypt dictionary that the empty password does not open
};

// A PDF literal string: parentheses and backslashes get a backslash before them, so unbalanced
// parentheses cannot end the string early. Other bytes pass unchanged.
inline std::string pdfString(std::string_view text) {
  std::string out = "(";
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

// A PDF file of these objects (object k+1 is objects[k], object 1 the catalog) with its cross-reference
// table; `trailerExtra` goes into the trailer after /Root.
inline std::string pdfFile(const std::vector<std::string>& objects, const std::string& trailerExtra = "") {
  // The four high bytes in the second line's comment mark the file as binary for programs that
  // would otherwise treat it as text.
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  std::vector<std::size_t> offsets;
  for (std::size_t k = 0; k < objects.size(); ++k) {
    // The cross-reference table needs the byte position where each "k 0 obj" starts, so it is
    // taken before the object is appended.
    offsets.push_back(out.size());
    out += std::to_string(k + 1) + " 0 obj\n" + objects[k] + "\nendobj\n";
  }
  std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char line[32];
    // Each entry must be exactly 20 bytes, including the space before the newline, because readers
    // find an entry by multiplying its number.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", offset);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R" + trailerExtra + " >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

inline std::string pdfBytes(const PdfSpec& spec) {
  std::vector<std::string> objects;  // object k+1 is objects[k]
  // Returns the new size of the list, which is the object number, since numbering starts at 1.
  auto add = [&](std::string body) {
    objects.push_back(std::move(body));
    return objects.size();
  };
  // The first two numbers are reserved here: pdfFile names object 1 as the root, and each page
  // names object 2 as its parent before the list of pages is complete.
  add("");  // 1: catalog, filled below
  add("");  // 2: pages
  std::size_t font = add("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  std::string kids;
  char box[64];
  std::snprintf(box, sizeof box, "[0 0 %g %g]", spec.width, spec.height);
  for (const auto& page : spec.pages) {
    std::string content, resources = "/Font << /F1 " + std::to_string(font) + " 0 R >>";
    if (page.picture) {
      std::string rgb;
      for (std::size_t i = 0; i < page.picture->rgba.size(); i += 4)
        rgb += char(page.picture->rgba[i]), rgb += char(page.picture->rgba[i + 1]), rgb += char(page.picture->rgba[i + 2]);
      std::size_t image = add("<< /Type /XObject /Subtype /Image /Width " + std::to_string(page.picture->width) + " /Height " +
                              std::to_string(page.picture->height) + " /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length " +
                              std::to_string(rgb.size()) + " >>\nstream\n" + rgb + "\nendstream");
      resources += " /XObject << /Im1 " + std::to_string(image) + " 0 R >>";
      char draw[96];
      // An image is drawn in a unit square, which the matrix stretches to the page size. q and Q
      // confine that scale to the picture, and the text added next is drawn on top of it.
      std::snprintf(draw, sizeof draw, "q %g 0 0 %g 0 0 cm /Im1 Do Q\n", spec.width, spec.height);
      content += draw;
    }
    if (!page.text.empty()) content += "BT /F1 12 Tf 72 700 Td " + pdfString(page.text) + " Tj ET\n";
    std::size_t stream = add("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "endstream");
    // With the font as object 3, a first page with text only has its stream in 4 and itself in 5.
    // A picture takes 4 and moves both up by one.
    std::size_t pageObject = add("<< /Type /Page /Parent 2 0 R /MediaBox " + std::string(box) + " /Resources << " + resources +
                                 " >> /Contents " + std::to_string(stream) + " 0 R >>");
    kids += std::to_string(pageObject) + " 0 R ";
  }
  objects[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(spec.pages.size()) + " >>";
  std::string trailerExtra;
  if (!spec.info.empty()) {
    std::string dict = "<<";
    for (const auto& [key, value] : spec.info) dict += " /" + key + " " + pdfString(value);
    trailerExtra += " /Info " + std::to_string(add(dict + " >>")) + " 0 R";
  }
  if (spec.locked) {
    // O and U must be 32 bytes each. Fixed letters do not match what the empty password would
    // give, so a reader refuses it. The objects themselves stay unencrypted.
    std::string o(32, 'O'), u(32, 'U');
    trailerExtra += " /Encrypt " + std::to_string(add("<< /Filter /Standard /V 1 /R 2 /O " + pdfString(o) + " /U " + pdfString(u) +
                                                       " /P -44 >>")) + " 0 R /ID [<0123456789abcdef0123456789abcdef> <0123456789abcdef0123456789abcdef>]";
  }
  return pdfFile(objects, trailerExtra);
}

// ---- TXT ----

inline std::string utf16Bytes(std::u16string_view text, bool littleEndian, bool bom = true) {
  std::string out;
  // Without the mark a reader has to work out the encoding and the byte order from the text alone.
  if (bom) out += littleEndian ? "\xFF\xFE" : "\xFE\xFF";
  for (char16_t c : text) {
    // Works on 16-bit units, so a surrogate pair is written as two units in their order. 'A' gives
    // 41 00 in little-endian and 00 41 in big-endian.
    char lo = char(c & 0xFF), hi = char(c >> 8);
    out += littleEndian ? lo : hi;
    out += littleEndian ? hi : lo;
  }
  return out;
}

}  // namespace tomelin::library::fixtures
