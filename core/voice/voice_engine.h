// The offline voice: espeak-ng speaking a normalised text into 16-bit mono samples, with each word's
// start and end taken from the engine's word events. The voices the reader chooses from keep their own ids
// and are mapped to espeak-ng voices in one table; a book in another language espeak-ng speaks gets a voice
// of that language. Synthesis runs on the engine's own thread, one request after the other.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tomelin::voice {

struct Voice {
  std::string id;
  std::string name;
  std::string accent;
  std::string gender;
  std::string grade;
  std::string note;
  std::string espeakName;  // what espeak-ng is asked for: a voice and its variant ("en-us+f3")
};

// The listed voices, in their order; the first is the default.
const std::vector<Voice>& listedVoices();

// The voice for a book whose metadata language is `language` (a tag such as "fr", "pt-BR", "ru_RU"):
// nothing for English or a language espeak-ng does not speak. Its id is "lang:" and espeak-ng's language.
std::optional<Voice> languageVoice(const std::string& language);

// The voice behind an id (listed or "lang:…"), or nothing for an unknown one.
std::optional<Voice> findVoice(const std::string& id);

struct WordTiming {
  int64_t startMs = 0;
  int64_t endMs = 0;
};

struct Clip {
  std::vector<int16_t> samples;
  int sampleRate = 0;
  // One per word of the spoken text (split at spaces), in order; a word without an event of its own
  // starts where the next one does.
  std::vector<WordTiming> words;
  int64_t durationMs() const { return sampleRate ? static_cast<int64_t>(samples.size()) * 1000 / sampleRate : 0; }
};

// The voice's own speed range; faster reading is reached by faster playback.
inline constexpr double kMinVoiceSpeed = 0.5;
inline constexpr double kMaxVoiceSpeed = 2.0;

class VoiceEngine {
 public:
  VoiceEngine() = default;
  ~VoiceEngine();  // fails what is still waiting with "The program is closing" and stops the thread
  VoiceEngine(const VoiceEngine&) = delete;
  VoiceEngine& operator=(const VoiceEngine&) = delete;

  using Done = std::function<void(Clip clip, std::string error)>;  // error empty on success

  // Loads espeak-ng on the engine's thread (once per process); `done` gets the error text or "".
  void warmUp(std::function<void(std::string error)> done);
  // Speaks `text` with the voice `voiceId` at `speed` (1 = the voice's usual pace); `done` runs on the
  // engine's thread.
  void synthesize(std::string text, std::string voiceId, double speed, Done done);
  // The same, waiting for the clip; throws the error text.
  Clip speak(const std::string& text, const std::string& voiceId, double speed);

 private:
  void run();
  void start();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void(bool closing)>> queue_;
  bool stopping_ = false;
  std::atomic<bool> stop_{false};  // read by a synthesis under way, which then gives up
  std::thread thread_;
};

}  // namespace tomelin::voice
