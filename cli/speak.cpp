/*
 * Turns text from the command line into a WAV file and prints the time of each word. speakCommand
 * reads the arguments, splits the text on whitespace and has the engine speak it chunk by chunk,
 * gathering all samples in memory; wavFile then puts a 44-byte header before them. The output file
 * is opened only once the last chunk is spoken, so an engine error leaves an earlier file as it
 * was.
 */
#include "cli/speak.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "core/voice/text_chunks.h"
#include "core/voice/voice_engine.h"

namespace tomelin::cli {
namespace {

// Lowest byte first, as RIFF wants on any machine: 40 in four bytes becomes 28 00 00 00.
void putLE(std::string& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

const char* kSpeakUsage = "usage: tomelin-cli speak [--voice ID] [--rate R] --out FILE.wav TEXT\n";

}  // namespace

std::string wavFile(const std::vector<int16_t>& samples, int sampleRate) {
  const auto dataBytes = static_cast<uint32_t>(samples.size() * 2);
  std::string out = "RIFF";
  // The RIFF size leaves out its own first eight bytes: 44 - 8 = 36, plus the data.
  putLE(out, 36 + dataBytes, 4);
  out += "WAVEfmt ";
  putLE(out, 16, 4);
  putLE(out, 1, 2);  // PCM
  putLE(out, 1, 2);  // one channel
  putLE(out, static_cast<uint32_t>(sampleRate), 4);
  putLE(out, static_cast<uint32_t>(sampleRate) * 2, 4);
  putLE(out, 2, 2);
  putLE(out, 16, 2);
  out += "data";
  putLE(out, dataBytes, 4);
  for (int16_t s : samples) putLE(out, static_cast<uint16_t>(s), 2);
  return out;
}

int speakCommand(int argc, char** argv) {
  std::string voiceId = voice::listedVoices().front().id;
  double rate = 1;
  std::string out;
  std::string text;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i];
    // An option given last has no value, so it falls through to the usage answer below.
    if ((a == "--voice" || a == "--rate" || a == "--out") && i + 1 < argc) {
      std::string value = argv[++i];
      if (a == "--voice") voiceId = value;
      if (a == "--out") out = value;
      if (a == "--rate") {
        char* end = nullptr;
        rate = std::strtod(value.c_str(), &end);
        // Written as a negated range so that "nan", which strtod accepts, is refused too; *end
        // catches trailing text as in "1.2x".
        if (end == value.c_str() || *end || !(rate >= voice::kMinVoiceSpeed && rate <= voice::kMaxVoiceSpeed)) {
          std::cerr << "The rate must be a number from " << voice::kMinVoiceSpeed << " to " << voice::kMaxVoiceSpeed << "\n";
          return 2;
        }
      }
    } else if (a.rfind("--", 0) == 0 || !text.empty()) {
      std::cerr << kSpeakUsage;
      return 2;
    } else {
      text = a;
    }
  }
  if (out.empty() || text.empty()) {
    std::cerr << kSpeakUsage;
    return 2;
  }
  if (!voice::findVoice(voiceId)) {
    std::cerr << "Unknown voice: " << voiceId << "\n";
    return 1;
  }

  std::vector<std::string> words;
  std::istringstream split(text);
  for (std::string w; split >> w;) words.push_back(w);

  voice::VoiceEngine engine;
  std::vector<int16_t> samples;
  int sampleRate = 0;
  try {
    for (const auto& chunk : voice::chunkWords(words)) {
      voice::Clip clip = engine.speak(chunk.text, voiceId, rate);
      sampleRate = clip.sampleRate;
      // Taken before this chunk's samples are appended: 33075 samples at 22050 Hz start it at 1500
      // ms.
      const int64_t offset = sampleRate ? static_cast<int64_t>(samples.size()) * 1000 / sampleRate : 0;
      std::istringstream spoken(chunk.text);
      for (const auto& timing : clip.words) {
        std::string word;
        // Words and timings are paired by position alone.
        spoken >> word;
        std::cout << nlohmann::json{{"word", word}, {"start", offset + timing.startMs}, {"end", offset + timing.endMs}}.dump()
                  << "\n";
      }
      samples.insert(samples.end(), clip.samples.begin(), clip.samples.end());
    }
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file << wavFile(samples, sampleRate ? sampleRate : 22050);
  file.close();
  if (!file) {
    std::cerr << "Could not write " << out << "\n";
    return 1;
  }
  return 0;
}

}  // namespace tomelin::cli
