/*
 * Turns a book's raw bytes into UTF-8, and measures, cuts and trims the result. decodeBookText
 * picks the decoder: a byte-order mark decides first, then the mode and whether the bytes are
 * valid. Checking and repairing UTF-8 both rest on sequenceAt, so they agree on what is broken.
 * The helpers further down do not validate; they tell characters apart by their lead and
 * continuation bytes and so expect text that is already decoded.
 */
#include "core/library/formats/book_text.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace tomelin::library {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the well-formed UTF-8 sequence at i, or 0 when the bytes there are broken. On failure,
// `bad` is the number of bytes that form the broken part (the maximal subpart, as browsers count it).
std::size_t sequenceAt(std::string_view s, std::size_t i, std::size_t& bad) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) return 1;
  std::size_t need = 0;
  // Only the second byte ever has narrower limits. They keep out overlong forms (E0 below A0, F0
  // below 90), surrogates (ED above 9F) and values past U+10FFFF (F4 above 8F).
  unsigned char lower = 0x80, upper = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b == 0xE0) {
    need = 2, lower = 0xA0;
  } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
    need = 2;
  } else if (b == 0xED) {
    need = 2, upper = 0x9F;
  } else if (b == 0xF0) {
    need = 3, lower = 0x90;
  } else if (b >= 0xF1 && b <= 0xF3) {
    need = 3;
  } else if (b == 0xF4) {
    need = 3, upper = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 and F5 upwards cannot start a sequence. Each is a broken
    // part by itself, so C0 AF gives two replacements.
    bad = 1;
    return 0;
  }
  for (std::size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      bad = k;
      return 0;
    }
    auto c = static_cast<unsigned char>(s[i + k]);
    unsigned char lo = k == 1 ? lower : 0x80, hi = k == 1 ? upper : 0xBF;
    if (c < lo || c > hi) {
      // The byte that does not fit is left out of the count, as it may start a character of its
      // own: for E2 82 41, bad is 2 and the "A" survives.
      bad = k;
      return 0;
    }
  }
  return need + 1;
}

// Windows-1252 code points for bytes 0x80 to 0x9F; the five undefined bytes map to their C1 controls.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::string utf16ToUtf8(std::string_view bytes, bool littleEndian) {
  std::string out;
  out.reserve(bytes.size() * 3 / 2);
  std::size_t n = bytes.size() / 2;
  auto unit = [&](std::size_t k) -> char16_t {
    auto a = static_cast<unsigned char>(bytes[2 * k]), b = static_cast<unsigned char>(bytes[2 * k + 1]);
    return littleEndian ? static_cast<char16_t>(a | (b << 8)) : static_cast<char16_t>((a << 8) | b);
  };
  for (std::size_t k = 0; k < n; ++k) {
    char16_t u = unit(k);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < n) {
      char16_t v = unit(k + 1);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600. The low half is used up here
        // as well.
        appendUtf8(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (char32_t(v) - 0xDC00));
        ++k;
        continue;
      }
    }
    // A half without its partner uses up only its own unit, so the unit after it is still read for
    // itself.
    appendUtf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : char32_t(u));
  }
  if (bytes.size() % 2) appendUtf8(out, kReplacement);
  return out;
}

}  // namespace

// Encodes the value as it comes, without checking for surrogates, which is why utf16ToUtf8
// replaces lone halves first. U+20AC takes the three-byte branch and becomes E2 82 AC.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// i must be inside the text on entry. The lead byte alone sets the length and the bytes after it
// are not checked, but i moves by at least one, so loops built on this come to an end.
char32_t nextCodePoint(std::string_view s, std::size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  char32_t c = extra == 3 ? (b & 0x07) : extra == 2 ? (b & 0x0F) : (b & 0x1F);
  if (extra == 0) {  // not valid UTF-8; callers only pass valid text, but never read past the end
    ++i;
    return kReplacement;
  }
  ++i;
  for (int k = 0; k < extra && i < s.size(); ++k, ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return c;
}

bool isValidUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    // Eight ASCII bytes at a time: most of any book.
    if (i + 8 <= bytes.size()) {
      // Copied with memcpy because the position need not be aligned for a 64-bit read. The mask
      // tests the top bit of all eight bytes at once, so byte order does not matter.
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + i, 8);
      if (!(word & 0x8080808080808080ull)) {
        i += 8;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t bad = 0, len = sequenceAt(bytes, i, bad);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string sanitizeUtf8(std::string_view bytes) {
  if (isValidUtf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t bad = 0, len = sequenceAt(bytes, i, bad);
    if (len == 0) {
      appendUtf8(out, kReplacement);
      // bad is at least 1 whenever len is 0, so the loop cannot stand still.
      i += bad;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string windows1252ToUtf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 8);
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      out += ch;
    } else {
      // From A0 upwards the byte is the code point itself (E9 is U+00E9); below that the table
      // decides (80 is U+20AC).
      appendUtf8(out, b < 0xA0 ? char32_t(kWindows1252High[b - 0x80]) : char32_t(b));
    }
  }
  return out;
}

namespace {

// Must know the same marks as decodeBookText, or decodesAsWindows1252 would give an answer that
// does not match the decoding.
bool hasByteOrderMark(std::string_view bytes) {
  return (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") ||
         (bytes.size() >= 2 && (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF"));
}

}  // namespace

bool decodesAsWindows1252(std::string_view bytes) { return !hasByteOrderMark(bytes) && !isValidUtf8(bytes); }

// The mark itself is cut off. Text marked as UTF-8 is repaired and not read as Windows-1252, even
// in strict mode. Without a mark, strict mode reaches the last line only with valid text, which
// comes back unchanged.
std::string decodeBookText(std::string_view bytes, DecodeMode mode) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return sanitizeUtf8(bytes.substr(3));
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFF\xFE") return utf16ToUtf8(bytes.substr(2), true);
  if (bytes.size() >= 2 && bytes.substr(0, 2) == "\xFE\xFF") return utf16ToUtf8(bytes.substr(2), false);
  if (mode == DecodeMode::Strict && !isValidUtf8(bytes)) return windows1252ToUtf8(bytes);
  return sanitizeUtf8(bytes);
}

std::size_t textLength(std::string_view s) {
  std::size_t n = 0, i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if (!(word & 0x8080808080808080ull)) {
      n += 8;
      continue;
    }
    for (std::size_t k = i; k < i + 8; ++k) {
      auto b = static_cast<unsigned char>(s[k]);
      // A character counts at its lead byte, so one that straddles two words is still counted
      // once. Lead bytes from F0 up stand for characters past U+FFFF, which take two UTF-16 units.
      if ((b & 0xC0) != 0x80) n += b >= 0xF0 ? 2 : 1;
    }
  }
  for (; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) n += b >= 0xF0 ? 2 : 1;
  }
  return n;
}

std::string_view cutText(std::string_view s, std::size_t maxLength) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) == 0x80) continue;
    std::size_t w = b >= 0xF0 ? 2 : 1;
    // The cut falls before the character that would go over. With "aé😀b" and a limit of 3, "a" and
    // "é" use 2 and the emoji would make 4, so the first 3 bytes are returned.
    if (n + w > maxLength) return s.substr(0, i);
    n += w;
  }
  return s;
}

bool isSpace(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

std::string_view trimText(std::string_view s) {
  auto asciiSpace = [](char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); };
  auto plain = [](char c) { return static_cast<unsigned char>(c) < 0x80; };
  // When both end bytes are ASCII and not white space, there is nothing to trim and no need to
  // decode.
  if (!s.empty() && plain(s.front()) && !asciiSpace(s.front()) && plain(s.back()) && !asciiSpace(s.back())) return s;
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t j = start;
    if (!isSpace(nextCodePoint(s, j))) break;
    start = j;
  }
  std::size_t end = s.size();
  while (end > start) {
    // Steps back to the lead byte of the last character, since white space such as U+3000 takes
    // three bytes.
    std::size_t j = end - 1;
    while (j > start && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) --j;
    std::size_t k = j;
    if (!isSpace(nextCodePoint(s, k))) break;
    end = j;
  }
  return s.substr(start, end - start);
}

std::string collapseSpaces(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // A space is owed, not written, until more text follows. That way none appears at the start,
  // where out is still empty, or at the end.
  bool pendingSpace = false;
  std::size_t i = 0;
  while (i < s.size()) {
    // A run of ordinary characters is copied whole.
    std::size_t run = i;
    while (run < s.size()) {
      auto b = static_cast<unsigned char>(s[run]);
      // Bytes from 80 up end the run too, because U+00A0 can be told from a letter only after
      // decoding.
      if (b == ' ' || (b >= 0x09 && b <= 0x0D) || b >= 0x80) break;
      ++run;
    }
    if (run > i) {
      if (pendingSpace && !out.empty()) out += ' ';
      pendingSpace = false;
      out.append(s.substr(i, run - i));
      i = run;
      continue;
    }
    std::size_t start = i;
    char32_t c = nextCodePoint(s, i);
    if (isSpace(c)) {
      pendingSpace = true;
    } else {
      if (pendingSpace && !out.empty()) out += ' ';
      pendingSpace = false;
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

std::string toLowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

TitleLines findTitleLines(std::string_view text) {
  std::string_view head = cutText(text, 6000);
  TitleLines found;
  std::size_t pos = 0;
  // A last line without a line break leaves pos one past the size, which ends the loop. In "\r\n"
  // the "\n" closes an empty line that matches no label.
  while (pos <= head.size() && (found.title.empty() || found.author.empty())) {
    std::size_t end = pos;
    while (end < head.size() && head[end] != '\r' && head[end] != '\n') ++end;
    std::string_view line = trimText(head.substr(pos, end - pos));
    auto take = [&](std::string_view label, std::string& into) {
      // The first line with a value wins; an empty value leaves the field open for a later line.
      // Labels must be given in lower case.
      if (!into.empty() || line.size() < label.size() || toLowerAscii(line.substr(0, label.size())) != label) return;
      into = std::string(trimText(line.substr(label.size())));
    };
    take("title:", found.title);
    take("author:", found.author);
    pos = end + 1;
  }
  return found;
}

}  // namespace tomelin::library
