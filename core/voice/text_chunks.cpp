/*
 * Cuts a list of words into chunks and rewrites each chunk as text a voice can say. chunkWords
 * decides the cuts on the words as given, then hands each range to normaliseWords, which decodes
 * the UTF-8, repairs the words as tokens and passes the joined text through steps for ellipses,
 * dashes, lone marks and spacing, in that order. Characters carry the index of the word they came
 * from through these steps, and the final map from given to spoken words is built from it.
 */
#include "core/voice/text_chunks.h"

#include <algorithm>
#include <array>
#include <regex>
#include <string_view>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace tomelin::voice {
namespace {

using Chars = std::u32string;

Chars decode(std::string_view text) {
  Chars out;
  int32_t i = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  while (i < length) {
    UChar32 c;
    // U8_NEXT moves i past an ill-formed sequence and sets c negative, so broken input becomes
    // U+FFFD and the loop still ends.
    U8_NEXT(bytes, i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

void appendUtf8(std::string& out, char32_t c) {
  std::array<uint8_t, 4> buffer{};
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(buffer.data(), length, 4, static_cast<UChar32>(c), error);
  if (!error) out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(length));
}

std::string encode(const Chars& text) {
  std::string out;
  for (char32_t c : text) appendUtf8(out, c);
  return out;
}

// Letters and digits of any script, with the combining marks that belong to them.
bool isWordChar(char32_t c) {
  auto u = static_cast<UChar32>(c);
  return u_isalnum(u) || (U_GET_GC_MASK(u) & U_GC_M_MASK) != 0;
}

bool isClosingMark(char32_t c) {
  return c == U'"' || c == U'\'' || c == U'\u201D' || c == U'\u2019' || c == U')' || c == U']';
}

bool isOpeningMark(char32_t c) {
  return c == U'"' || c == U'\'' || c == U'\u201C' || c == U'\u2018' || c == U'(' || c == U'[';
}

bool isSpace(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

Chars withoutClosingMarks(Chars word) {
  while (!word.empty() && isClosingMark(word.back())) word.pop_back();
  return word;
}

bool endsWithChars(const Chars& word, std::u32string_view tail) {
  return word.size() >= tail.size() && std::u32string_view(word).substr(word.size() - tail.size()) == tail;
}

// True when the word ends in three dots or "…" before any closing marks, and also when it is made
// of dots alone, so a lone "." counts as an ellipsis and does not end a sentence.
bool isEllipsis(const Chars& word) {
  Chars bare = withoutClosingMarks(word);
  if (endsWithChars(bare, U"...") || endsWithChars(bare, U"\u2026")) return true;
  size_t i = 0;
  while (i < bare.size() && isOpeningMark(bare[i])) ++i;
  if (i == bare.size()) return false;
  return std::all_of(bare.begin() + static_cast<long>(i), bare.end(),
                     [](char32_t c) { return c == U'.' || c == U'\u2026'; });
}

// Words after which a sentence usually goes on, lower case and without their final ".".
bool isAbbreviation(const Chars& bare) {
  static const std::array<std::u32string_view, 13> kAbbreviations = {
      U"mr", U"mrs", U"ms", U"dr", U"prof", U"st", U"jr", U"sr", U"mt", U"vs", U"e.g", U"i.e", U"cf"};
  // bare must not be empty and must end with ".", which isSentenceEnd checks before calling. Inner
  // periods stay, so "e.g." is looked up as "e.g".
  Chars word = bare.substr(0, bare.size() - 1);  // without the "."
  while (!word.empty() && isOpeningMark(word.front())) word.erase(word.begin());
  // A single capital other than "I" and "A" with a period is an initial ("J. R. Smith").
  if (word.size() == 1 && u_isupper(static_cast<UChar32>(word[0])) && word[0] != U'I' && word[0] != U'A')
    return true;
  Chars lower;
  for (char32_t c : word) lower.push_back(static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
  return std::find(kAbbreviations.begin(), kAbbreviations.end(), std::u32string_view(lower)) != kAbbreviations.end();
}

bool isSentenceEnd(const Chars& word) {
  if (isEllipsis(word)) return false;
  Chars bare = withoutClosingMarks(word);
  if (bare.empty()) return false;
  char32_t last = bare.back();
  if (last == U'!' || last == U'?') return true;
  return last == U'.' && !isAbbreviation(bare);
}

bool isPause(const Chars& word) {
  if (isEllipsis(word)) return true;
  Chars bare = withoutClosingMarks(word);
  if (bare.empty()) return false;
  char32_t last = bare.back();
  return last == U',' || last == U';' || last == U':' || last == U'\u2014' || last == U'\u2013';
}

// --- normalising ------------------------------------------------------------------------------------

// A character of the text being normalised, with the index of the given word it came from (-1 for the
// spaces put between words).
struct Piece {
  char32_t c;
  int origin;
};
using Text = std::vector<Piece>;

// A word cut at its first and last letter or digit. The From lists run parallel to the character
// strings and must change with them, since joinTokens reads both by the same index.
struct Token {
  Chars lead, core, trail;
  std::vector<int> leadFrom, coreFrom, trailFrom;  // origin of each character
};

// "mm-hmm," gives the core "mm-hmm" and the trail ",", as marks between letters stay in the core.
// A word without letters or digits ends up wholly in lead.
Token splitWord(const Chars& word, int origin) {
  Token t;
  size_t a = 0;
  while (a < word.size() && !isWordChar(word[a])) ++a;
  size_t b = word.size();
  while (b > a && !isWordChar(word[b - 1])) --b;
  t.lead = word.substr(0, a);
  t.core = word.substr(a, b - a);
  t.trail = word.substr(b);
  t.leadFrom.assign(t.lead.size(), origin);
  t.coreFrom.assign(t.core.size(), origin);
  t.trailFrom.assign(t.trail.size(), origin);
  return t;
}

bool isCapital(char32_t c) { return u_isupper(static_cast<UChar32>(c)); }

bool singleCapital(const Token& t) { return t.core.size() == 1 && isCapital(t.core[0]); }

bool allCapitals(const Chars& core) {
  return core.size() >= 2 && std::all_of(core.begin(), core.end(), [](char32_t c) { return isCapital(c); });
}

// The interjections a voice stumbles on, spelled the way it says them; the first pattern that matches the
// whole word (in any case) wins.
const std::vector<std::pair<std::regex, std::string>>& interjections() {
  // Built once, on first use. Order decides overlaps: "ooohh" fits both the "oh" and the "ooh" row
  // and becomes "oh". Ordinary words such as "um" and "oh" fit no row.
  static const std::vector<std::pair<std::regex, std::string>> kPatterns = [] {
    const std::array<std::pair<const char*, const char*>, 14> table = {{
        {"m{2,}", "hmm"},
        {"h+m+", "hmm"},
        {"m+-?h+m+", "uh-hmm"},
        {"u+m{2,}", "um"},
        {"u+h{2,}", "uh"},
        {"a+h{2,}", "ah"},
        {"o+h{2,}", "oh"},
        {"o{3,}h*", "ooh"},
        {"a+w{2,}", "aw"},
        {"e+w{2,}", "ew"},
        {"s+h{2,}|sh", "shush"},
        {"b+r{2,}", "burr"},
        {"g+r{2,}", "gurr"},
        {"p+f+t*", "puh"},
    }};
    std::vector<std::pair<std::regex, std::string>> out;
    for (const auto& [pattern, spoken] : table) out.emplace_back(std::regex(pattern, std::regex::ECMAScript), spoken);
    return out;
  }();
  return kPatterns;
}

void spellInterjection(Token& t) {
  if (t.core.empty() || t.core.size() > 64) return;
  std::string lower;
  for (char32_t c : t.core) {
    if (c > 0x7f) return;  // only Latin letters and "-" can match
    lower.push_back(static_cast<char>(std::tolower(static_cast<int>(c))));
  }
  for (const auto& [pattern, spoken] : interjections()) {
    if (!std::regex_match(lower, pattern)) continue;
    Chars replacement = decode(spoken);
    // Reads the old first letter, so this must come before core is replaced: "Mmm" becomes "Hmm".
    if (isCapital(t.core[0])) replacement[0] = static_cast<char32_t>(u_toupper(static_cast<UChar32>(replacement[0])));
    int origin = t.coreFrom.front();
    t.core = replacement;
    t.coreFrom.assign(replacement.size(), origin);
    return;
  }
}

void append(Token& into, const Chars& chars, const std::vector<int>& from) {
  into.core += chars;
  into.coreFrom.insert(into.coreFrom.end(), from.begin(), from.end());
}

// Step one: the fixes made word by word, left to right.
std::vector<Token> fixWords(const std::vector<std::string>& words) {
  std::vector<Token> in;
  in.reserve(words.size());
  for (size_t i = 0; i < words.size(); ++i) in.push_back(splitWord(decode(words[i]), static_cast<int>(i)));
  auto whole = [](const Token& t) { return t.lead + t.core + t.trail; };

  std::vector<Token> out;
  for (size_t i = 0; i < in.size();) {
    const Token& t = in[i];
    // Judged on the last token written, so a joined word counts as one. The first word of a chunk
    // passes too, even after a cut at the word limit.
    bool sentenceStart = out.empty() || isSentenceEnd(whole(out.back()));
    // A drop capital split from the rest of its word: "T HE" at a sentence start.
    if (sentenceStart && singleCapital(t) && t.core[0] != U'A' && t.core[0] != U'I' && t.trail.empty() &&
        i + 1 < in.size() && in[i + 1].lead.empty() && allCapitals(in[i + 1].core)) {
      // "A" and "I" are left out above because they are words themselves, as in "A DOG barked".
      // The joined token keeps both origins, so both given words map to one spoken word.
      Token joined = t;
      append(joined, in[i + 1].core, in[i + 1].coreFrom);
      joined.trail = in[i + 1].trail;
      joined.trailFrom = in[i + 1].trailFrom;
      out.push_back(std::move(joined));
      i += 2;
      continue;
    }
    // Three or more single capitals in a row spell one word: "F B I".
    size_t run = 0;
    // Counts the capitals standing alone from i on. One with a trailing mark is counted but ends
    // the run, so "U S A." gives 3 and becomes "USA.", while "F. B. I." stops at 1 each time and
    // stays as it is.
    while (i + run < in.size() && singleCapital(in[i + run]) && in[i + run].lead.empty()) {
      ++run;
      if (!in[i + run - 1].trail.empty()) break;
    }
    if (run >= 3) {
      Token joined = t;
      joined.trail.clear();
      joined.trailFrom.clear();
      for (size_t k = 1; k < run; ++k) append(joined, in[i + k].core, in[i + k].coreFrom);
      joined.trail = in[i + run - 1].trail;
      joined.trailFrom = in[i + run - 1].trailFrom;
      out.push_back(std::move(joined));
      i += run;
      continue;
    }
    Token single = t;
    spellInterjection(single);
    out.push_back(std::move(single));
    ++i;
  }
  return out;
}

Text joinTokens(const std::vector<Token>& tokens) {
  // The space in front lets later steps treat the first word like the others: a dash at the very
  // start still has a space before it.
  Text text{{U' ', -1}};
  for (const Token& t : tokens) {
    for (size_t k = 0; k < t.lead.size(); ++k) text.push_back({t.lead[k], t.leadFrom[k]});
    for (size_t k = 0; k < t.core.size(); ++k) text.push_back({t.core[k], t.coreFrom[k]});
    for (size_t k = 0; k < t.trail.size(); ++k) text.push_back({t.trail[k], t.trailFrom[k]});
    text.push_back({U' ', -1});
  }
  return text;
}

// Every ellipsis ("…", or three or more dots with spaces allowed between them) with the white space
// before it becomes ",".
Text ellipsesToCommas(const Text& in) {
  Text out;
  for (size_t i = 0; i < in.size();) {
    size_t end = i;
    if (in[i].c == U'\u2026') {
      end = i + 1;
    } else if (in[i].c == U'.') {
      // Spaces are skipped only after the first dot, and last stays on the latest dot, so ". . .
      // what" covers the dots but not the space before "what". With fewer than three dots, end
      // stays at i and the dot is copied.
      size_t dots = 0, k = i, last = i;
      while (k < in.size()) {
        size_t j = k;
        while (j < in.size() && isSpace(in[j].c) && dots > 0) ++j;
        if (j < in.size() && in[j].c == U'.') {
          ++dots;
          last = j;
          k = j + 1;
        } else {
          break;
        }
      }
      if (dots >= 3) end = last + 1;
    }
    if (end == i) {
      out.push_back(in[i++]);
      continue;
    }
    while (!out.empty() && isSpace(out.back().c)) out.pop_back();
    // The comma takes the origin of the first dot alone, so the words of "Wait . . . what?" map to
    // 0, 0, -1, -1, 1.
    out.push_back({U',', in[i].origin});
    i = end;
  }
  return out;
}

bool isDash(char32_t c) { return c == U'-' || c == U'\u2013' || c == U'\u2014'; }

// A dash standing between spaces becomes a comma on the word before it.
Text dashesToCommas(const Text& in) {
  Text out;
  for (size_t i = 0; i < in.size();) {
    if (isDash(in[i].c) && i > 0 && isSpace(in[i - 1].c)) {
      size_t j = i;
      while (j < in.size() && isDash(in[j].c)) ++j;
      // The run must also be followed by a space or the end, so "-5" keeps its sign, while "--"
      // between spaces gives one comma.
      if (j == in.size() || isSpace(in[j].c)) {
        if (!out.empty() && isSpace(out.back().c)) out.pop_back();
        out.push_back({U',', in[i].origin});
        i = j;
        continue;
      }
    }
    out.push_back(in[i++]);
  }
  return out;
}

// A token made only of marks (no letter or digit) between spaces goes.
Text withoutMarkTokens(const Text& in) {
  // Has to run after the comma steps: a lone dash or spaced dots must first become a comma on the
  // word before, or they would be dropped here without leaving a pause.
  Text out;
  for (size_t i = 0; i < in.size();) {
    if (isSpace(in[i].c)) {
      out.push_back(in[i++]);
      continue;
    }
    size_t j = i;
    bool speakable = false;
    while (j < in.size() && !isSpace(in[j].c)) speakable |= isWordChar(in[j++].c);
    if (speakable) out.insert(out.end(), in.begin() + static_cast<long>(i), in.begin() + static_cast<long>(j));
    i = j;
  }
  return out;
}

bool isStop(char32_t c) { return c == U'.' || c == U'!' || c == U'?'; }
bool isSoftStop(char32_t c) { return c == U',' || c == U';' || c == U':'; }

Text tidied(const Text& in) {
  // Collapse white space and drop it before punctuation.
  Text t;
  for (size_t i = 0; i < in.size(); ++i) {
    if (isSpace(in[i].c)) {
      size_t j = i;
      while (j < in.size() && isSpace(in[j].c)) ++j;
      if (j < in.size() && (isStop(in[j].c) || isSoftStop(in[j].c))) {
        i = j - 1;
        continue;
      }
      // White space inside a given word also becomes a plain space, which normaliseWords relies on
      // when it counts words.
      t.push_back({U' ', -1});
      i = j - 1;
      continue;
    }
    t.push_back(in[i]);
  }
  // A run of ",", ";" and ":" keeps its first; a "," right before ".", "!" or "?" goes.
  Text u;
  for (size_t i = 0; i < t.size(); ++i) {
    // Compared with the text already kept, so "Hi,; there" becomes "Hi, there". As runs shrink to
    // one mark, at most one comma has to go before a stop: "Stop,. Go" becomes "Stop. Go".
    if (isSoftStop(t[i].c) && !u.empty() && isSoftStop(u.back().c)) continue;
    if (isStop(t[i].c) && !u.empty() && u.back().c == U',') u.pop_back();
    u.push_back(t[i]);
  }
  // Trim, and drop a leading ",", ";" or ":" with the spaces after it.
  size_t a = 0, b = u.size();
  while (a < b && isSpace(u[a].c)) ++a;
  while (b > a && isSpace(u[b - 1].c)) --b;
  // Needed when an ellipsis opens a word: "...hello" arrives as ",hello" and leaves as "hello".
  if (a < b && isSoftStop(u[a].c)) {
    ++a;
    while (a < b && isSpace(u[a].c)) ++a;
  }
  return Text(u.begin() + static_cast<long>(a), u.begin() + static_cast<long>(b));
}

}  // namespace

bool endsWithEllipsis(const std::string& word) { return isEllipsis(decode(word)); }
bool endsSentence(const std::string& word) { return isSentenceEnd(decode(word)); }
bool endsWithPause(const std::string& word) { return isPause(decode(word)); }

NormalisedText normaliseWords(const std::vector<std::string>& words) {
  Text text = tidied(withoutMarkTokens(dashesToCommas(ellipsesToCommas(joinTokens(fixWords(words))))));
  NormalisedText result;
  result.spoken.assign(words.size(), -1);
  if (std::none_of(text.begin(), text.end(), [](const Piece& p) { return isWordChar(p.c); })) return result;
  Chars chars;
  int word = 0;
  for (const Piece& p : text) {
    // tidied has trimmed the text and made its spaces single, so each space starts the next word.
    // The first character that survives from a given word fixes its index; a word with none left
    // keeps -1.
    if (p.c == U' ') {
      ++word;
    } else if (p.origin >= 0 && result.spoken[static_cast<size_t>(p.origin)] < 0) {
      result.spoken[static_cast<size_t>(p.origin)] = word;
    }
    chars.push_back(p.c);
  }
  result.text = encode(chars);
  return result;
}

// The chunks cover the words from `from` to the end without gaps or overlaps. start and end index
// the full list, while spoken counts from the chunk's own start. A `from` at or past the end gives
// no chunks.
std::vector<Chunk> chunkWords(const std::vector<std::string>& words, size_t from) {
  std::vector<Chunk> chunks;
  auto close = [&](size_t start, size_t end) {
    std::vector<std::string> part(words.begin() + static_cast<long>(start), words.begin() + static_cast<long>(end));
    NormalisedText n = normaliseWords(part);
    chunks.push_back({start, end, std::move(n.text), std::move(n.spoken)});
  };
  size_t start = from;
  for (size_t k = from; k < words.size(); ++k) {
    size_t count = k - start + 1;
    // Tests the words as given, before normalising. With pause marks on words 6 and 25, the chunk
    // stays open at the first and closes at the second.
    if (endsSentence(words[k]) || count >= kChunkMaxWords || (count >= kChunkPauseMinWords && endsWithPause(words[k]))) {
      close(start, k + 1);
      start = k + 1;
    }
  }
  if (start < words.size()) close(start, words.size());
  return chunks;
}

}  // namespace tomelin::voice
