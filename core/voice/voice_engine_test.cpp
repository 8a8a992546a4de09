/*
 * These tests drive the real engine, so espeak-ng and its voice data must be installed where they
 * run. Most go through speak(), which blocks until the engine's thread has answered and turns an
 * error text into an exception. The language test calls the lookup functions without an engine,
 * and the last one queues requests and leaves the destructor to settle them. Timings are checked
 * by order, bounds and ratio, not by exact milliseconds.
 */
#include "core/voice/voice_engine.h"

#include <sstream>

#include <gtest/gtest.h>

namespace tomelin::voice {
namespace {

// Splits at any whitespace, while the engine splits at spaces alone: a tab or line break inside a
// case's text would make the two counts differ.
size_t wordCount(const std::string& text) {
  std::istringstream in(text);
  size_t n = 0;
  for (std::string w; in >> w;) ++n;
  return n;
}

TEST(VoiceEngine, TimesEveryWordInOrderWithinTheClip) {
  struct Case {
    const char* voice;
    const char* text;
  };
  // "1,234" and "Well-known" may raise several word events each, and the French and Russian
  // letters take more than one byte, so positions counted in bytes would land on the wrong words.
  const Case cases[] = {
      {"af_heart", "The quick brown fox jumps over the lazy dog, and then it sleeps."},
      {"bm_george", "It cost 1,234 dollars. Well-known FBI agents said so!"},
      {"lang:fr", "Bonjour à tous. L’école est fermée aujourd’hui, hélas."},
      {"lang:ru", "Привет, мир. Как у тебя дела сегодня?"},
  };
  VoiceEngine engine;
  for (const auto& c : cases) {
    Clip clip = engine.speak(c.text, c.voice, 1);
    ASSERT_GT(clip.sampleRate, 0) << c.voice;
    ASSERT_FALSE(clip.samples.empty()) << c.voice;
    ASSERT_EQ(clip.words.size(), wordCount(c.text)) << c.text;
    int64_t previousStart = -1, previousEnd = 0;
    for (const auto& w : clip.words) {
      // Strictly greater, because a word without an event of its own takes the next word's start;
      // two equal starts mean an event was missed.
      EXPECT_GT(w.startMs, previousStart) << c.text;
      EXPECT_GE(w.startMs, previousEnd) << c.text;
      EXPECT_GT(w.endMs, w.startMs) << c.text;
      EXPECT_LE(w.endMs, clip.durationMs()) << c.text;
      previousStart = w.startMs;
      previousEnd = w.endMs;
    }
  }
}

TEST(VoiceEngine, SpeaksSlowerAtALowerSpeed) {
  VoiceEngine engine;
  const char* text = "A sentence long enough to hear the difference in pace.";
  Clip slow = engine.speak(text, "af_heart", 0.7);
  Clip fast = engine.speak(text, "af_heart", 1.25);
  // 175 words a minute times 0.7 and 1.25 gives about 122 and 219, a ratio near 1.8; asking for
  // 1.5 leaves room for sounds that do not scale exactly.
  EXPECT_GT(slow.durationMs(), fast.durationMs() * 3 / 2);
}

TEST(VoiceEngine, EmptyTextIsAnEmptyClipAndUnknownVoicesFail) {
  VoiceEngine engine;
  Clip clip = engine.speak("", "af_heart", 1);
  EXPECT_TRUE(clip.samples.empty());
  EXPECT_TRUE(clip.words.empty());
  // The rate is filled in before the early return for empty text.
  EXPECT_GT(clip.sampleRate, 0);
  EXPECT_THROW(engine.speak("hello", "nobody", 1), std::runtime_error);
  EXPECT_THROW(engine.speak("hello", "lang:xx-unknown", 1), std::runtime_error);
}

TEST(VoiceEngine, EveryListedVoiceSpeaks) {
  VoiceEngine engine;
  ASSERT_EQ(listedVoices().size(), 13u);
  EXPECT_EQ(listedVoices().front().id, "af_heart");
  for (const auto& v : listedVoices()) EXPECT_FALSE(engine.speak("Hello.", v.id, 1).samples.empty()) << v.id;
}

TEST(VoiceEngine, FindsAVoiceForTheBooksLanguage) {
  struct Case {
    const char* language;
    const char* id;  // "" for none
  };
  // "pt_BR" becomes "pt-br" and matches exactly; "ru-RU" has no entry of its own and falls back to
  // "ru".
  const Case cases[] = {
      {"fr", "lang:fr"},   {"fr-FR", "lang:fr-fr"},  {"pt_BR", "lang:pt-br"}, {"DE", "lang:de"},
      {"ru-RU", "lang:ru"}, {"en", ""},            {"en-GB", ""},           {"", ""},
      {"xx", ""},          {"../../etc", ""},
  };
  for (const auto& c : cases) {
    auto v = languageVoice(c.language);
    EXPECT_EQ(v ? v->id : "", c.id) << c.language;
    if (v) {
      // A synthesis request carries only the id, so the id must lead back to the voice.
      EXPECT_TRUE(findVoice(v->id).has_value()) << c.language;
    }
  }
  EXPECT_EQ(languageVoice("fr")->accent, "French");
}

TEST(VoiceEngine, AnswersEveryRequestEvenWhenClosedEarly) {
  std::vector<std::string> errors;
  std::mutex lock;
  {
    VoiceEngine engine;
    for (int i = 0; i < 3; ++i)
      engine.synthesize("A short sentence to say.", "af_heart", 1, [&](Clip, std::string error) {
        std::lock_guard guard(lock);
        errors.push_back(error);
      });
  }
  // No lock is needed: the engine's destructor has joined its thread, so no callback can still be
  // running.
  ASSERT_EQ(errors.size(), 3u);
}

}  // namespace
}  // namespace tomelin::voice
