// The offline voice: how soon the first chunk of a page is ready to play (the first sound after play),
// how many times faster than real time it speaks on one core, and the memory the engine holds once loaded.
// Counters: first_sound_ms (a full 40-word chunk, the longest a chunk can be, on a warm engine),
// realtime_x (seconds of speech per second of processor time), engine_rss_mb (resident memory the process gained
// from loading espeak-ng and speaking).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <algorithm>
#include <ctime>
#include <fstream>
#include <string>

#include "core/voice/text_chunks.h"
#include "core/voice/voice_engine.h"

namespace {

using namespace tomelin::voice;

const char* kPage =
    "It was a bright cold day in April, and the clocks were striking thirteen. The hallway smelt of boiled "
    "cabbage and old rag mats. At one end of it a coloured poster, too large for indoor display, had been "
    "tacked to the wall. It depicted simply an enormous face, more than a metre wide: the face of a man of "
    "about forty-five, with a heavy black moustache and ruggedly handsome features. Outside, even through the "
    "shut window-pane, the world looked cold. Down in the street little eddies of wind were whirling dust and "
    "torn paper into spirals, and though the sun was shining and the sky a harsh blue, there seemed to be no "
    "colour in anything, except the posters that were plastered everywhere.";

double residentMb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The process before any voice was loaded: the engine's memory is what came after.
const double kResidentAtStart = residentMb();

// Processor time of the whole process: while the benchmark waits, only the engine's thread works.
double cpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

std::vector<std::string> pageWords() {
  std::vector<std::string> words;
  std::string text = kPage;
  for (size_t at = 0; at < text.size();) {
    size_t next = text.find(' ', at);
    if (next == std::string::npos) next = text.size();
    words.push_back(text.substr(at, next - at));
    at = next + 1;
  }
  return words;
}

// The longest chunk a page can give: 40 words without a sentence end.
std::string fortyWords() {
  auto words = pageWords();
  words.resize(40);
  return normaliseWords(words).text;
}

void BM_FirstSound(benchmark::State& state) {
  VoiceEngine engine;
  engine.speak("Ready.", "af_heart", 1);
  std::string chunk = fortyWords();
  double worst = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    Clip clip = engine.speak(chunk, "af_heart", 1);
    benchmark::DoNotOptimize(clip.samples.data());
    worst = std::max(worst, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  state.counters["first_sound_ms_worst"] = worst;
}
BENCHMARK(BM_FirstSound)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FirstSoundColdEngine(benchmark::State& state) {
  std::string chunk = fortyWords();
  for (auto _ : state) {
    VoiceEngine engine;
    Clip clip = engine.speak(chunk, "bm_george", 1);
    benchmark::DoNotOptimize(clip.samples.data());
  }
}
BENCHMARK(BM_FirstSoundColdEngine)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RealTimeFactor(benchmark::State& state) {
  VoiceEngine engine;
  auto chunks = chunkWords(pageWords());
  double spoken = 0, cpu = 0, wall = 0;
  for (auto _ : state) {
    double cpu0 = cpuSeconds();
    auto wall0 = std::chrono::steady_clock::now();
    for (const auto& chunk : chunks) spoken += static_cast<double>(engine.speak(chunk.text, "af_heart", 1).durationMs()) / 1000.0;
    cpu += cpuSeconds() - cpu0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
  }
  state.counters["realtime_x_cpu"] = spoken / cpu;
  state.counters["realtime_x_wall"] = spoken / wall;
  state.counters["engine_rss_mb"] = residentMb() - kResidentAtStart;
}
BENCHMARK(BM_RealTimeFactor)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
