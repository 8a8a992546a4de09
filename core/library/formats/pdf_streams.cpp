#include "core/library/formats/pdf_streams.h"

#include <zlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/library/formats/read_budget.h"

namespace tomelin::library {
namespace {

constexpr std::size_t kMaxFilters = 8;

bool isDelimiter(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\0' || c == '/' || c == '<' ||
         c == '>' || c == '[' || c == ']' || c == '(' || c == ')' || c == '%';
}

// The value of a key in a dictionary's text: the next token after the name, or the array it opens.
std::string_view valueOf(std::string_view dict, std::string_view key) {
  for (std::size_t at = dict.find(key); at != std::string_view::npos; at = dict.find(key, at + 1)) {
    std::size_t end = at + key.size();
    if (end < dict.size() && !isDelimiter(dict[end])) continue;  // "/Filter" inside "/FilterX"
    while (end < dict.size() && (dict[end] == ' ' || dict[end] == '\r' || dict[end] == '\n' || dict[end] == '\t')) ++end;
    if (end >= dict.size()) return {};
    if (dict[end] == '[') {
      std::size_t close = dict.find(']', end);
      return dict.substr(end, close == std::string_view::npos ? std::string_view::npos : close - end + 1);
    }
    std::size_t stop = end + 1;
    while (stop < dict.size() && !isDelimiter(dict[stop])) ++stop;
    return dict.substr(end, stop - end);
  }
  return {};
}

bool hasKey(std::string_view dict, std::string_view key) { return !valueOf(dict, key).empty(); }

// The filter names of a /Filter value, in order.
std::vector<std::string_view> filterNames(std::string_view value) {
  std::vector<std::string_view> names;
  for (std::size_t at = value.find('/'); at != std::string_view::npos; at = value.find('/', at + 1)) {
    std::size_t end = at + 1;
    while (end < value.size() && !isDelimiter(value[end])) ++end;
    names.push_back(value.substr(at + 1, end - at - 1));
  }
  return names;
}

// The dictionary that ends right before `end` (which is just past its ">>"), found by matching the
// brackets backwards; empty when there is none.
std::string_view dictionaryBefore(std::string_view bytes, std::size_t end) {
  int depth = 0;
  for (std::size_t i = end; i >= 2; --i) {
    if (bytes[i - 1] == '>' && bytes[i - 2] == '>') {
      ++depth;
      --i;
    } else if (bytes[i - 1] == '<' && bytes[i - 2] == '<') {
      if (--depth == 0) return bytes.substr(i - 2, end - (i - 2));
      --i;
    }
    if (end - i > (1u << 20)) break;  // no dictionary is that long
  }
  return {};
}

// One FlateDecode stage: inflates what it is fed and hands the output on. False once told to stop or
// when the data is broken (poppler stops there too).
class Inflater {
 public:
  Inflater() { ok_ = inflateInit(&z_) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  bool feed(std::string_view in, const std::function<bool(std::string_view)>& out) {
    if (!ok_ || done_) return false;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    while (z_.avail_in > 0) {
      z_.next_out = reinterpret_cast<Bytef*>(buffer_);
      z_.avail_out = sizeof buffer_;
      int status = inflate(&z_, Z_NO_FLUSH);
      std::size_t produced = sizeof buffer_ - z_.avail_out;
      if (produced > 0 && !out(std::string_view(buffer_, produced))) return false;
      if (status == Z_STREAM_END) {
        done_ = true;
        return false;
      }
      if (status != Z_OK) return false;
      if (produced == 0 && z_.avail_in > 0 && status == Z_OK && z_.avail_out != 0) return false;
    }
    return true;
  }

 private:
  z_stream z_{};
  bool ok_ = false;
  bool done_ = false;
  char buffer_[1 << 16];
};

// What `data`, passed through `stages` FlateDecode filters one after the other, inflates to; counting
// stops past `cap`.
std::uint64_t inflatedSize(std::string_view data, std::size_t stages, std::uint64_t cap) {
  std::vector<std::unique_ptr<Inflater>> chain;
  for (std::size_t k = 0; k < stages; ++k) chain.push_back(std::make_unique<Inflater>());
  std::uint64_t total = 0;
  std::function<bool(std::size_t, std::string_view)> pass = [&](std::size_t k, std::string_view piece) -> bool {
    if (k == chain.size()) {
      total += piece.size();
      return total <= cap;
    }
    return chain[k]->feed(piece, [&](std::string_view out) { return pass(k + 1, out); });
  };
  for (std::size_t at = 0; at < data.size() && total <= cap; at += 1u << 16)
    if (!pass(0, data.substr(at, 1u << 16))) break;
  return total;
}

}  // namespace

void checkPdfStreams(std::string_view bytes, ReadBudget& budget, std::uint64_t drawingLimit) {
  constexpr std::string_view kStream = "stream";
  for (std::size_t at = bytes.find(kStream); at != std::string_view::npos; at = bytes.find(kStream, at + 1)) {
    if (at >= 3 && bytes.substr(at - 3, 3) == "end") continue;
    // The keyword follows the stream's dictionary, maybe after white space.
    std::size_t dictEnd = at;
    while (dictEnd > 0 && (bytes[dictEnd - 1] == ' ' || bytes[dictEnd - 1] == '\r' || bytes[dictEnd - 1] == '\n' || bytes[dictEnd - 1] == '\t'))
      --dictEnd;
    if (dictEnd < 2 || bytes.substr(dictEnd - 2, 2) != ">>") continue;
    std::string_view dict = dictionaryBefore(bytes, dictEnd);
    if (dict.empty()) continue;
    std::size_t start = at + kStream.size();
    if (start < bytes.size() && bytes[start] == '\r') ++start;
    if (start < bytes.size() && bytes[start] == '\n') ++start;
    std::size_t end = bytes.find("endstream", start);
    if (end == std::string_view::npos) end = bytes.size();
    at = end;
    std::vector<std::string_view> filters = filterNames(valueOf(dict, "/Filter"));
    if (filters.empty() || filters.size() > kMaxFilters) continue;
    bool allFlate = true;
    for (std::string_view f : filters) allFlate = allFlate && (f == "FlateDecode" || f == "Fl");
    if (!allFlate) continue;
    std::string_view subtype = valueOf(dict, "/Subtype"), type = valueOf(dict, "/Type");
    if (subtype == "/Image" || type == "/EmbeddedFile") continue;  // decoded piece by piece, kept nowhere
    // What draws: a page's content (no type), a form, a pattern, a glyph. Font programs, colour profiles,
    // shadings, functions, object streams and the like only count towards the budget.
    bool drawing = (type.empty() || type == "/XObject" || type == "/Pattern") && (subtype.empty() || subtype == "/Form") &&
                   !hasKey(dict, "/Length1") && !hasKey(dict, "/Length2") && !hasKey(dict, "/Length3") &&
                   !hasKey(dict, "/N") && !hasKey(dict, "/ShadingType") && !hasKey(dict, "/FunctionType");
    std::uint64_t cap = budget.inflatedLeft();
    if (drawing) cap = std::min(cap, drawingLimit);
    std::uint64_t size = inflatedSize(bytes.substr(start, end - start), filters.size(), cap);
    if (size > cap) throw BookTooLargeError();
    budget.spendInflated(size);
  }
}

}  // namespace tomelin::library
