/*
 * Runs speakCommand in-process with the real engine, then checks the WAV header, the printed times
 * and the exit codes against each other. The header offsets used here, 4, 24 and 40, follow the
 * order in which wavFile writes its fields.
 */
#include "cli/speak.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace tomelin::cli {
namespace {

// Taking args by value keeps the strings alive and writable while argv points into them. No
// program name goes first, since speakCommand reads from index 0.
int speak(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  return speakCommand(static_cast<int>(argv.size()), argv.data());
}

// Starts at the highest byte; the unsigned cast keeps bytes above 0x7f from being sign-extended.
uint32_t le32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  return v;
}

TEST(SpeakCommand, WritesAWavAndOneTimedLinePerSpokenWord) {
  auto out = std::filesystem::temp_directory_path() / "tomelin-speak-test.wav";
  testing::internal::CaptureStdout();
  int status = speak({"--voice", "bm_george", "--rate", "1.2", "--out", out.string(), "Mmm, the F B I met Dr. Smith. Then... nothing."});
  std::string printed = testing::internal::GetCapturedStdout();
  ASSERT_EQ(status, 0);

  std::ifstream file(out, std::ios::binary);
  std::string wav((std::istreambuf_iterator<char>(file)), {});
  std::filesystem::remove(out);
  ASSERT_GT(wav.size(), 44u);
  EXPECT_EQ(wav.substr(0, 4), "RIFF");
  EXPECT_EQ(le32(wav, 4), wav.size() - 8);
  EXPECT_EQ(wav.substr(8, 8), "WAVEfmt ");
  const uint32_t rate = le32(wav, 24);
  const uint32_t dataBytes = le32(wav, 40);
  EXPECT_EQ(dataBytes, wav.size() - 44);
  const int64_t lengthMs = static_cast<int64_t>(dataBytes / 2) * 1000 / rate;

  std::vector<std::string> words;
  int64_t lastEnd = 0;
  std::istringstream lines(printed);
  for (std::string line; std::getline(lines, line);) {
    auto j = nlohmann::json::parse(line);
    words.push_back(j["word"]);
    // A word may start exactly where the one before ended, but must itself last at least 1 ms.
    EXPECT_GE(j["start"].get<int64_t>(), lastEnd) << line;
    EXPECT_GT(j["end"].get<int64_t>(), j["start"].get<int64_t>()) << line;
    EXPECT_LE(j["end"].get<int64_t>(), lengthMs) << line;
    lastEnd = j["end"];
  }
  // Normalised words are expected, not the typed ones: "F B I" gives one line, "FBI".
  EXPECT_EQ(words, (std::vector<std::string>{"Hmm,", "the", "FBI", "met", "Dr.", "Smith.", "Then,", "nothing."}));
}

TEST(SpeakCommand, RefusesBadArguments) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(speak({"--out", "/tmp/x.wav"}), 2);
  EXPECT_EQ(speak({"hello"}), 2);
  EXPECT_EQ(speak({"--rate", "fast", "--out", "/tmp/x.wav", "hello"}), 2);
  // The voice is looked up after parsing, hence 1 and not the usage code 2.
  EXPECT_EQ(speak({"--voice", "nobody", "--out", "/tmp/x.wav", "hello"}), 1);
  std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_NE(errors.find("Unknown voice: nobody"), std::string::npos);
}

}  // namespace
}  // namespace tomelin::cli
