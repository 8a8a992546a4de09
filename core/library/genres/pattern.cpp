#define PCRE2_CODE_UNIT_WIDTH 8
#include "core/library/genres/pattern.h"

#include <pcre2.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <stdexcept>

namespace tomelin::library {

struct Pattern::Code {
  pcre2_code* code = nullptr;
  ~Code() { pcre2_code_free(code); }
};

namespace {

// One match-data block per thread: a match needs only the whole-match pair.
pcre2_match_data* threadMatchData() {
  struct Holder {
    pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
    ~Holder() { pcre2_match_data_free(data); }
  };
  thread_local Holder holder;
  return holder.data;
}

// ECMAScript's white space and line terminators.
bool isSpace(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000 || c == 0xFEFF;
}

// Decodes one code point at i and moves i past it; a broken sequence counts as one non-space byte.
char32_t nextCodePoint(std::string_view s, size_t& i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
  if (extra < 0 || i + extra >= s.size()) {
    ++i;
    return extra == 0 ? c : 0xFFFD;
  }
  char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
  for (int k = 1; k <= extra; ++k) {
    unsigned char cc = static_cast<unsigned char>(s[i + k]);
    if ((cc & 0xC0) != 0x80) {
      ++i;
      return 0xFFFD;
    }
    cp = (cp << 6) | (cc & 0x3F);
  }
  i += extra + 1;
  return cp;
}

}  // namespace

Pattern::Pattern(std::string_view source, bool caseless) : source_(source), code_(std::make_unique<Code>()) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // UTF mode without UCP: code points are matched whole, but \b, \w and \d stay ASCII.
  uint32_t options = PCRE2_UTF | (caseless ? PCRE2_CASELESS : 0);
  code_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source_.data()), source_.size(), options, &error,
                              &offset, nullptr);
  if (!code_->code) {
    PCRE2_UCHAR message[256];
    pcre2_get_error_message(error, message, sizeof message);
    throw std::invalid_argument("Bad pattern \"" + source_ + "\": " + reinterpret_cast<const char*>(message));
  }
  pcre2_jit_compile(code_->code, PCRE2_JIT_COMPLETE);  // without JIT the interpreter runs the same pattern
}

Pattern::~Pattern() = default;
Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;

std::pair<size_t, size_t> Pattern::find(std::string_view text) const {
  pcre2_match_data* data = threadMatchData();
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data, nullptr);
  if (rc < 0) return {std::string_view::npos, 0};
  PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
  return {ov[0], ov[1] - ov[0]};
}

bool Pattern::matches(std::string_view text) const { return find(text).first != std::string_view::npos; }

int Pattern::count(std::string_view text) const {
  pcre2_match_data* data = threadMatchData();
  auto subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  int n = 0;
  size_t start = 0;
  // The first match checks the text is valid UTF-8 (a broken text counts no matches); later ones skip it.
  uint32_t options = 0;
  while (start <= text.size()) {
    int rc = pcre2_match(code_->code, subject, text.size(), start, options, data, nullptr);
    options = PCRE2_NO_UTF_CHECK;
    if (rc < 0) break;
    PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    ++n;
    if (ov[1] > ov[0]) {
      start = ov[1];
    } else {
      // An empty match: step over one whole character so the scan always moves on.
      size_t i = ov[1];
      if (i >= text.size()) break;
      nextCodePoint(text, i);
      start = i;
    }
  }
  return n;
}

std::string lowerCase(std::string_view text) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  std::string out;
  if (ascii) {
    out.assign(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  u.toUTF8String(out);
  return out;
}

int countWords(std::string_view text) {
  int words = 0;
  bool inWord = false;
  for (size_t i = 0; i < text.size();) {
    bool space = isSpace(nextCodePoint(text, i));
    if (!space && !inWord) ++words;
    inWord = !space;
  }
  return words;
}

std::string trimSpace(std::string_view text) {
  size_t firstKept = std::string_view::npos, lastEnd = 0;
  for (size_t i = 0; i < text.size();) {
    size_t at = i;
    if (!isSpace(nextCodePoint(text, i))) {
      if (firstKept == std::string_view::npos) firstKept = at;
      lastEnd = i;
    }
  }
  if (firstKept == std::string_view::npos) return "";
  return std::string(text.substr(firstKept, lastEnd - firstKept));
}

size_t utf16Length(std::string_view text) {
  size_t n = 0;
  for (size_t i = 0; i < text.size();) n += nextCodePoint(text, i) > 0xFFFF ? 2 : 1;
  return n;
}

}  // namespace tomelin::library
