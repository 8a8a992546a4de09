// Reading facts from hostile book files: how long it takes and how much memory it needs at its peak.
// Each run happens in a child process with a 4 GB address-space limit and a 60 s alarm, so a reader that
// runs away is stopped; the counters give the child's peak memory above what it had when it began to read
// (its peak is reset there), its processor time, and what the reading ended in (0 facts, 1 refused as
// unreadable, 2 stopped by the limits, 3 another failure).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>

#include "core/library/formats/book_facts_reader.h"
#include "core/library/formats/read_budget.h"
#include "core/library/formats/testing/bomb_fixtures.h"

namespace {

using namespace tomelin::library;
using namespace tomelin::library::fixtures;

constexpr rlim_t kAddressSpace = 4'000'000'000;
constexpr unsigned kAlarmSeconds = 60;

long residentKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void readInChild(benchmark::State& state, const std::string& bytes, const char* name) {
  for (auto _ : state) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return state.SkipWithError("no pipe");
    auto start = std::chrono::steady_clock::now();
    pid_t child = fork();
    if (child == 0) {
      rlimit limit{kAddressSpace, kAddressSpace};
      setrlimit(RLIMIT_AS, &limit);
      std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts again from here
      long baseline = residentKb();
      if (write(pipeFds[1], &baseline, sizeof baseline) != sizeof baseline) _exit(3);
      alarm(kAlarmSeconds);
      int outcome = 0;
      try {
        benchmark::DoNotOptimize(readBookFacts(bytes, name));
      } catch (const BookOpenError&) {
        outcome = 1;
      } catch (...) {
        outcome = 3;
      }
      _exit(outcome);
    }
    close(pipeFds[1]);
    long baseline = 0;
    if (read(pipeFds[0], &baseline, sizeof baseline) != sizeof baseline) baseline = 0;
    close(pipeFds[0]);
    int status = 0;
    rusage usage{};
    wait4(child, &status, 0, &usage);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    state.counters["peak_MB"] = static_cast<double>(usage.ru_maxrss - baseline) / 1024.0;
    // Processor time, which a busy machine stretches less than the wall-clock time.
    state.counters["cpu_s"] = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    state.counters["outcome"] = WIFEXITED(status) ? WEXITSTATUS(status) : 2;
  }
  state.counters["file_KB"] = static_cast<double>(bytes.size()) / 1024.0;
}

// 65,535 records, every other one spanning the same 1 MB block of markup without text.
void BM_MobiRecordBomb(benchmark::State& state) {
  static const std::string bytes = mobiRecordBomb(65535, 1u << 20);
  readInChild(state, bytes, "bomb.mobi");
}

// One content document of 120 MB of empty paragraphs, named 40 times by the spine.
void BM_EpubSpineBomb(benchmark::State& state) {
  static const std::string bytes = epubSpineBomb(120'000'000, 40);
  readInChild(state, bytes, "bomb.epub");
}

// A page 1 point wide and 300,000,000 points tall: the cover would be drawn 300,000,000 pixels tall.
void BM_PdfTallPage(benchmark::State& state) {
  static const std::string bytes = pdfTallPage();
  readInChild(state, bytes, "bomb.pdf");
}

// One page whose content stream inflates to 96 MB of short text drawings.
void BM_PdfStreamBomb(benchmark::State& state) {
  static const std::string bytes = pdfStreamBomb(96'000'000);
  readInChild(state, bytes, "bomb.pdf");
}

// The most one stream may draw and still be read: just under the limit for a drawing stream.
void BM_PdfDrawingJustUnderTheLimit(benchmark::State& state) {
  static const std::string bytes = pdfStreamBomb(ReadLimits().pdfDrawingStream - 4096);
  readInChild(state, bytes, "heavy.pdf");
}

// The largest parsed tree still read: a FictionBook just under the node limit, all in one document.
void BM_Fb2JustUnderTheNodeLimit(benchmark::State& state) {
  static const std::string bytes = [] {
    Fb2Spec spec;
    std::string section;
    while (section.size() < 8 * (ReadLimits().markupNodes / 2 - 1000)) section += "<p>w</p>";
    spec.sections = {section};
    return fb2Bytes(spec);
  }();
  readInChild(state, bytes, "many.fb2");
}

BENCHMARK(BM_MobiRecordBomb)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EpubSpineBomb)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfTallPage)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfStreamBomb)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PdfDrawingJustUnderTheLimit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fb2JustUnderTheNodeLimit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
