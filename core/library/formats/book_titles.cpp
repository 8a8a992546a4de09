/*
 * Settles a book's title, author, subjects and description from its own metadata and its file
 * name. cleanMetadata trims what the book carries and, when the title is empty, equals the file
 * name or looks like a placeholder, turns to titleFromFileName. That splits the name at its last "
 * - " and tests whether the right part is an author. Letters are judged by ICU, so they are not
 * limited to ASCII.
 */
#include "core/library/formats/book_titles.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <regex>

#include "core/library/formats/book_text.h"

namespace tomelin::library {
namespace {

std::vector<std::string> splitSpaces(std::string_view text) {
  std::vector<std::string> words;
  std::string collapsed = collapseSpaces(text);
  std::size_t pos = 0;
  while (pos < collapsed.size()) {
    std::size_t end = collapsed.find(' ', pos);
    if (end == std::string::npos) end = collapsed.size();
    words.emplace_back(collapsed.substr(pos, end - pos));
    pos = end + 1;
  }
  return words;
}

// Lower-cased words of letters; every other character separates words, and one-letter words are dropped.
std::vector<std::string> letterWords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  std::size_t letters = 0;
  auto flush = [&] {
    // Counts characters, not bytes: a lone "é" takes two bytes but is still dropped.
    if (letters > 1) words.push_back(word);
    word.clear();
    letters = 0;
  };
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = nextCodePoint(text, i);
    if (u_isalpha(static_cast<UChar32>(c))) {
      appendUtf8(word, static_cast<char32_t>(u_tolower(static_cast<UChar32>(c))));
      ++letters;
    } else {
      flush();
    }
  }
  flush();
  return words;
}

// 2 to 4 words, each an upper-case letter followed by letters, apostrophes, periods or hyphens.
bool looksLikeName(std::string_view text) {
  auto words = splitSpaces(text);
  if (words.size() < 2 || words.size() > 4) return false;
  for (const auto& word : words) {
    std::size_t i = 0;
    // splitSpaces yields no empty words, so there is a first character to read.
    if (!u_isupper(static_cast<UChar32>(nextCodePoint(word, i)))) return false;
    while (i < word.size()) {
      char32_t c = nextCodePoint(word, i);
      if (!u_isalpha(static_cast<UChar32>(c)) && c != '\'' && c != 0x2019 && c != '.' && c != '-') return false;
    }
  }
  return true;
}

std::string dropLastExtension(std::string_view name) {
  std::size_t dot = name.rfind('.');
  // A name with no dot, or with one at its very end, stays whole. ".epub" leaves nothing, which
  // titleFromFileName turns into "Untitled".
  if (dot == std::string_view::npos || dot + 1 == name.size()) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string underscoresToSpaces(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '_') {
      // The mark \x01 stands for a run of underscores until the end, so that a space already in
      // the name is not mistaken for part of the run.
      if (out.empty() || out.back() != '\x01') out += '\x01';
    } else {
      out += c;
    }
  }
  for (char& c : out)
    if (c == '\x01') c = ' ';
  return out;
}

std::string joinTexts(const std::vector<std::string>& texts, std::string_view separator) {
  std::string out;
  for (const auto& t : texts) {
    if (!out.empty()) out += separator;
    out += t;
  }
  return out;
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  // from must not be empty, or pos would never advance. Text put in is not searched again.
  for (std::size_t hit; (hit = text.find(from, pos)) != std::string_view::npos; pos = hit + from.size()) {
    out.append(text.substr(pos, hit - pos));
    out.append(to);
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace

bool isPlaceholderTitle(std::string_view rawTitle) {
  std::string_view title = trimText(rawTitle);
  if (title.empty()) return true;
  std::string lower = toLowerAscii(title);
  static const std::regex kFileEnding(
      R"(\.(pdf|doc|docx|rtf|odt|indd|qxd|pages|txt|htm|html|epub|mobi|azw|azw3|tex|ps|pub|p65|fm)$)");
  static const std::regex kWordProcessor(R"(^(microsoft word|microsoft powerpoint|new document)(\W|$))");
  // Matched against the whole title: "Untitled 3" and "Book 12" are placeholders, "Book of Hours"
  // is not.
  static const std::regex kGenericName(R"(^((untitled|title|cover|ebook|print|document)(\s*\d+)?|book\s*\d+)$)");
  if (std::regex_search(lower, kFileEnding) || std::regex_search(lower, kWordProcessor) ||
      std::regex_match(lower, kGenericName))
    return true;
  int letters = 0;
  // Stops at the third letter, which settles the answer. "1984" has none, so it counts as a
  // placeholder and the file name is used.
  for (std::size_t i = 0; i < title.size() && letters < 3;)
    if (u_isalpha(static_cast<UChar32>(nextCodePoint(title, i)))) ++letters;
  return letters < 3;
}

TitleAndAuthor titleFromFileName(std::string_view fileName, std::string_view knownAuthor) {
  std::string text = collapseSpaces(underscoresToSpaces(dropLastExtension(fileName)));
  if (text.empty()) return {"Untitled", std::string(knownAuthor)};
  // Underscores are spaces by now, so "My_Book_-_Jane_Roe.epub" splits here into "My Book" and
  // "Jane Roe".
  std::size_t split = text.rfind(" - ");
  if (split != std::string::npos && split >= 1) {
    std::string left(trimText(std::string_view(text).substr(0, split)));
    std::string right(trimText(std::string_view(text).substr(split + 3)));
    bool rightIsAuthor = false;
    if (!left.empty()) {
      if (!knownAuthor.empty()) {
        auto rightWords = letterWords(right);
        // One shared word is enough: the known author "J. Roe" and "Roe, Jane" in the name meet at
        // "roe". The known spelling is the one returned.
        for (const auto& word : letterWords(knownAuthor))
          for (const auto& other : rightWords) rightIsAuthor = rightIsAuthor || word == other;
      } else {
        rightIsAuthor = looksLikeName(right);
      }
    }
    if (rightIsAuthor) return {left, knownAuthor.empty() ? right : std::string(knownAuthor)};
  }
  return {text, std::string(knownAuthor)};
}

std::string cleanDescription(std::string_view html) {
  std::string text;
  text.reserve(html.size());
  for (std::size_t i = 0; i < html.size(); ++i) {
    if (html[i] == '<') {
      std::size_t close = html.find('>', i);
      // The space keeps the words on both sides of a tag apart. A "<" with no ">" after it stays
      // as text.
      if (close != std::string_view::npos) {
        text += ' ';
        i = close;
        continue;
      }
    }
    text += html[i];
  }
  // "&amp;" is decoded last, so "&amp;nbsp;" ends as the text "&nbsp;" and is not decoded twice.
  return collapseSpaces(replaceAll(replaceAll(text, "&nbsp;", " "), "&amp;", "&"));
}

CleanMetadata cleanMetadata(const BookMetadata& metadata, std::string_view fileName) {
  auto flat = [](const std::vector<std::string>& values) {
    std::vector<std::string> out;
    for (const auto& v : values) {
      std::string_view t = trimText(v);
      if (!t.empty()) out.emplace_back(t);
    }
    return out;
  };
  CleanMetadata clean;
  auto titles = flat(metadata.title);
  clean.title = titles.empty() ? "" : titles.front();
  clean.author = joinTexts(flat(metadata.author), ", ");
  if (clean.title.empty() || clean.title == fileName || isPlaceholderTitle(clean.title)) {
    // An author found in the metadata goes in and comes back unchanged, so the file name can only
    // fill in a missing one.
    auto fromName = titleFromFileName(fileName, clean.author);
    clean.title = fromName.title;
    clean.author = fromName.author;
  }
  clean.subjects = flat(metadata.subject);
  clean.description = cleanDescription(joinTexts(flat(metadata.description), " "));
  return clean;
}

}  // namespace tomelin::library
