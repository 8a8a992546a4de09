// Figures for the PDF text view's layout in the core, for a 300-page PDF sent as the reader sends it:
// reading the request (JSON text to pages), the layout itself, and writing the answer (build to JSON
// text). Two books: one whose 40 lines a page are all full (one paragraph running on, the largest
// chapters) and one set in paragraphs under a running head and a page number, like a printed book.
#include <benchmark/benchmark.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/reader/pdf_text_layout.h"

namespace {

using namespace tomelin;
using Json = nlohmann::json;

// The request's text, as the reader writes it: {"pages": [{box, items: [[str, x, y, w, h, sx, sy, eol]]}]}.
std::string request(bool paragraphs) {
  static const char* words[] = {"quiet", "river", "ran", "past", "the", "old", "grey", "mill", "and", "boats",
                                "drift", "slowly", "under", "bridges", "while", "light", "falls", "on", "water"};
  Json pages = Json::array();
  size_t next = 0;
  for (int p = 0; p < 300; ++p) {
    Json items = Json::array();
    auto item = [&](const std::string& s, double x, double y, double size) {
      items.push_back({s, x, y, 5.5 * static_cast<double>(s.size()), size, 0, size, 1});
    };
    if (!paragraphs) {
      for (int l = 0; l < 40; ++l)
        item("Page " + std::to_string(p + 1) + ", line " + std::to_string(l + 1) +
                 ": the quiet river ran past the old grey mill.",
             56, 740 - l * 16, 11);
    } else {
      item("A Tale of Mills", 250, 760, 9);
      double y = 720;
      for (int b = 0; b < 3; ++b) {
        for (int l = 0; l < 8; ++l) {
          std::string line;
          while (line.size() < (l == 7 ? 20u : 80u)) line += (line.empty() ? "" : " ") + std::string(words[next++ % 19]);
          item(line, 56, y, 11);
          y -= 15.4;
        }
        y -= 8;
      }
      item(std::to_string(p + 1), 290, 36, 9);
    }
    pages.push_back({{"box", {0, 0, 612, 792}}, {"items", std::move(items)}});
  }
  return Json{{"pages", std::move(pages)}, {"title", "Three Hundred Pages"}}.dump();
}

const std::string& requestOf(bool paragraphs) {
  static const std::string full = request(false), book = request(true);
  return paragraphs ? book : full;
}

void ReadRequest(benchmark::State& state) {
  const std::string& text = requestOf(state.range(0) != 0);
  for (auto _ : state) {
    auto pages = reader::pdfTextPagesFromJson(Json::parse(text).at("pages"));
    benchmark::DoNotOptimize(pages);
  }
  state.counters["request KiB"] = static_cast<double>(text.size()) / 1024;
}

void LayOut(benchmark::State& state) {
  auto pages = reader::pdfTextPagesFromJson(Json::parse(requestOf(state.range(0) != 0)).at("pages"));
  for (auto _ : state) benchmark::DoNotOptimize(reader::buildPdfText(pages, "Three Hundred Pages"));
}

void WriteAnswer(benchmark::State& state) {
  auto pages = reader::pdfTextPagesFromJson(Json::parse(requestOf(state.range(0) != 0)).at("pages"));
  auto build = reader::buildPdfText(pages, "Three Hundred Pages");
  size_t size = 0;
  for (auto _ : state) {
    std::string answer = reader::pdfTextBuildToJson(build).dump();
    size = answer.size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["answer KiB"] = static_cast<double>(size) / 1024;
}

// Arguments: 0 the book whose lines are all full, 1 the book in paragraphs.
BENCHMARK(ReadRequest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(LayOut)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteAnswer)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
