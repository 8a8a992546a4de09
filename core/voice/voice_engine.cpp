#include "core/voice/voice_engine.h"

#include <dlfcn.h>
#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <stdexcept>
#include <type_traits>

namespace tomelin::voice {
namespace {

// espeak-ng's usual pace in words per minute, which speed 1 stands for.
constexpr double kBaseRateWpm = 175;

// The listed voices and the espeak-ng voice and variant each one is spoken with. The variants were chosen
// by pitch and formants to keep each voice's character (warm, lively, soft, deep, bright).
const std::vector<Voice> kListed = {
    {"af_heart", "Heart", "American", "Female", "A", "warm, the most natural", "en-us+f3"},
    {"af_bella", "Bella", "American", "Female", "A-", "lively", "en-us+f5"},
    {"af_nicole", "Nicole", "American", "Female", "B-", "soft, close, like headphones", "en-us+whisperf"},
    {"bf_emma", "Emma", "British", "Female", "B-", "", "en+f3"},
    {"af_aoede", "Aoede", "American", "Female", "C+", "", "en-us+f1"},
    {"af_kore", "Kore", "American", "Female", "C+", "", "en-us+f2"},
    {"af_sarah", "Sarah", "American", "Female", "C+", "", "en-us+f4"},
    {"bf_isabella", "Isabella", "British", "Female", "C", "", "en+f4"},
    {"am_michael", "Michael", "American", "Male", "C+", "calm", "en-us+m1"},
    {"am_fenrir", "Fenrir", "American", "Male", "C+", "deep", "en-us+m4"},
    {"am_puck", "Puck", "American", "Male", "C+", "bright", "en-us+m3"},
    {"bm_george", "George", "British", "Male", "C", "", "en+m2"},
    {"bm_fable", "Fable", "British", "Male", "C", "storyteller", "en+m6"},
};

constexpr const char* kLanguagePrefix = "lang:";

// espeak-ng keeps one state for the whole process: every use goes through this lock.
std::mutex& espeakLock() {
  static std::mutex lock;
  return lock;
}

struct Collector {
  std::vector<int16_t>* samples;
  std::vector<espeak_EVENT>* events;
  const std::atomic<bool>* stop;
};

int collect(short* wav, int count, espeak_EVENT* events) {
  Collector* into = nullptr;
  for (espeak_EVENT* e = events; e && e->type != espeakEVENT_LIST_TERMINATED; ++e) {
    into = static_cast<Collector*>(e->user_data);
    if (into && (e->type == espeakEVENT_WORD || e->type == espeakEVENT_END || e->type == espeakEVENT_SENTENCE))
      into->events->push_back(*e);
  }
  if (events && !into) into = static_cast<Collector*>(events->user_data);
  if (!into) return 0;
  if (wav && count > 0) into->samples->insert(into->samples->end(), wav, wav + count);
  return into->stop && into->stop->load() ? 1 : 0;
}

// espeak-ng's functions, from the library loaded on the first use of the voice and kept private to it. Linked
// into the program, the library and the sound libraries it pulls in (PulseAudio, ALSA) load with every start,
// and in the desktop window their presence alone left the web view's calls to the program unanswered.
struct Espeak {
  decltype(&espeak_Initialize) initialize = nullptr;
  decltype(&espeak_SetSynthCallback) setSynthCallback = nullptr;
  decltype(&espeak_ListVoices) listVoices = nullptr;
  decltype(&espeak_SetVoiceByName) setVoiceByName = nullptr;
  decltype(&espeak_SetParameter) setParameter = nullptr;
  decltype(&espeak_Synth) synth = nullptr;
};

// Loads the library once; nullptr when it is missing or lacks a function. Call with espeakLock() held.
const Espeak* loadEspeak() {
  static Espeak api;
  static bool tried = false;
  static bool loaded = false;
  if (tried) return loaded ? &api : nullptr;
  tried = true;
  void* library = dlopen("libespeak-ng.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  auto find = [library](auto& function, const char* name) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
    return function != nullptr;
  };
  loaded = find(api.initialize, "espeak_Initialize") && find(api.setSynthCallback, "espeak_SetSynthCallback") &&
           find(api.listVoices, "espeak_ListVoices") && find(api.setVoiceByName, "espeak_SetVoiceByName") &&
           find(api.setParameter, "espeak_SetParameter") && find(api.synth, "espeak_Synth");
  return loaded ? &api : nullptr;
}

// Starts espeak-ng once; the sample rate, or the reason it could not start. Call with espeakLock() held.
int sampleRate() {
  static int rate = 0;
  static bool tried = false;
  if (!tried) {
    tried = true;
    if (const Espeak* api = loadEspeak()) {
      rate = api->initialize(AUDIO_OUTPUT_SYNCHRONOUS, 300, nullptr, espeakINITIALIZE_DONT_EXIT);
      if (rate > 0) api->setSynthCallback(collect);
    }
  }
  if (rate <= 0) throw std::runtime_error("The voice could not be started");
  return rate;
}

// The loaded library; only after sampleRate() has succeeded.
const Espeak& espeak() { return *loadEspeak(); }

std::string lowerTag(std::string tag) {
  for (char& c : tag) {
    if (c == '_') c = '-';
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return tag;
}

std::string primaryOf(const std::string& tag) { return tag.substr(0, tag.find('-')); }

struct SpokenLanguage {
  std::string tag;         // espeak-ng's language, lower case ("fr-fr")
  std::string name;        // "French (France)"
  std::string identifier;  // "roa/fr"
};

std::vector<SpokenLanguage> spokenLanguages() {
  std::lock_guard lock(espeakLock());
  sampleRate();
  std::vector<SpokenLanguage> out;
  for (const espeak_VOICE** v = espeak().listVoices(nullptr); v && *v; ++v) {
    if (!(*v)->languages || !(*v)->identifier || !(*v)->name) continue;
    // The languages are (priority byte, name, NUL) pairs ending with an empty name.
    for (const char* p = (*v)->languages; *p; p += std::char_traits<char>::length(p + 1) + 2)
      out.push_back({lowerTag(p + 1), (*v)->name, (*v)->identifier});
  }
  return out;
}

Voice voiceFor(const SpokenLanguage& language) {
  std::string accent = language.name.substr(0, language.name.find(" ("));
  return {kLanguagePrefix + language.tag, language.name, accent, "Male", "C", "this book's language",
          language.identifier};
}

// Where each word of `text` (split at single spaces) starts and ends, counted in characters from 1 as
// espeak-ng counts its text positions.
struct WordSpan {
  int first = 0;
  int last = 0;
};

std::vector<WordSpan> wordSpans(const std::string& text) {
  std::vector<WordSpan> spans;
  int position = 0;
  bool inWord = false;
  for (unsigned char byte : text) {
    if ((byte & 0xC0) == 0x80) continue;  // a continuation byte of the same character
    ++position;
    if (byte == ' ') {
      inWord = false;
    } else if (!inWord) {
      spans.push_back({position, position});
      inWord = true;
    } else {
      spans.back().last = position;
    }
  }
  return spans;
}

std::vector<WordTiming> timingsOf(const std::string& text, const std::vector<espeak_EVENT>& events, int64_t durationMs) {
  std::vector<WordSpan> spans = wordSpans(text);
  const size_t n = spans.size();
  std::vector<int64_t> starts(n, -1);
  std::vector<int64_t> clauseEnds;
  long last = -1;
  for (const espeak_EVENT& e : events) {
    if (e.type == espeakEVENT_END) clauseEnds.push_back(e.audio_position);
    if (e.type != espeakEVENT_WORD) continue;
    // A number or a word with marks may give several events; the first one inside a word starts it, and
    // an event that points back to an earlier word (espeak-ng revisits punctuation) is ignored.
    auto hit = std::find_if(spans.begin(), spans.end(),
                            [&](const WordSpan& s) { return e.text_position >= s.first && e.text_position <= s.last; });
    if (hit == spans.end()) continue;
    long j = hit - spans.begin();
    if (j <= last) continue;
    starts[static_cast<size_t>(j)] = std::min<int64_t>(e.audio_position, durationMs);
    last = j;
  }
  int64_t next = durationMs;
  for (size_t j = n; j-- > 0;) {
    if (starts[j] < 0 || starts[j] > next) starts[j] = next;
    next = starts[j];
  }
  std::vector<WordTiming> out(n);
  for (size_t j = 0; j < n; ++j) {
    int64_t end = j + 1 < n ? starts[j + 1] : durationMs;
    // A word ends at the pause after its clause rather than when the next clause begins.
    for (int64_t clause : clauseEnds) {
      if (clause > starts[j] && clause < end) {
        end = clause;
        break;
      }
    }
    out[j] = {starts[j], end};
  }
  return out;
}

Clip synthesizeNow(const std::string& text, const std::string& voiceId, double speed, const std::atomic<bool>& stop) {
  std::optional<Voice> voice = findVoice(voiceId);
  if (!voice) throw std::runtime_error("This voice is not available");
  if (!std::isfinite(speed)) speed = 1;
  speed = std::clamp(speed, kMinVoiceSpeed, kMaxVoiceSpeed);

  std::lock_guard lock(espeakLock());
  Clip clip;
  clip.sampleRate = sampleRate();
  if (text.empty()) return clip;
  if (espeak().setVoiceByName(voice->espeakName.c_str()) != EE_OK)
    throw std::runtime_error("The voice " + voice->name + " could not be loaded");
  espeak().setParameter(espeakRATE, static_cast<int>(std::lround(kBaseRateWpm * speed)), 0);
  std::vector<espeak_EVENT> events;
  Collector into{&clip.samples, &events, &stop};
  // Plain text only: no SSML and no inline phoneme codes, so a book cannot steer the engine.
  espeak_ERROR status = espeak().synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &into);
  if (status != EE_OK) throw std::runtime_error("The voice failed");
  if (stop.load()) throw std::runtime_error("The program is closing");
  clip.words = timingsOf(text, events, clip.durationMs());
  return clip;
}

}  // namespace

const std::vector<Voice>& listedVoices() { return kListed; }

std::optional<Voice> languageVoice(const std::string& language) {
  std::string tag = lowerTag(language);
  if (tag.empty() || tag.size() > 35 || primaryOf(tag) == "en") return std::nullopt;
  std::vector<SpokenLanguage> spoken;
  try {
    spoken = spokenLanguages();
  } catch (const std::exception&) {
    return std::nullopt;
  }
  // The exact language first ("pt-br"), then its plain form ("pt"), then any region of it ("fr-fr").
  for (const std::string& wanted : {tag, primaryOf(tag)}) {
    for (const auto& s : spoken)
      if (s.tag == wanted) return voiceFor(s);
  }
  for (const auto& s : spoken)
    if (primaryOf(s.tag) == primaryOf(tag)) return voiceFor(s);
  return std::nullopt;
}

std::optional<Voice> findVoice(const std::string& id) {
  for (const Voice& v : kListed)
    if (v.id == id) return v;
  if (id.rfind(kLanguagePrefix, 0) == 0) {
    std::optional<Voice> v = languageVoice(id.substr(std::char_traits<char>::length(kLanguagePrefix)));
    if (v && v->id == id) return v;
  }
  return std::nullopt;
}

VoiceEngine::~VoiceEngine() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_ = true;
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void VoiceEngine::start() {
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void VoiceEngine::run() {
  for (;;) {
    std::function<void(bool)> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    task(stopping_);
  }
}

void VoiceEngine::warmUp(std::function<void(std::string error)> done) {
  std::lock_guard lock(mutex_);
  start();
  queue_.push_back([done = std::move(done)](bool closing) {
    if (closing) return done("The program is closing");
    try {
      std::lock_guard hold(espeakLock());
      sampleRate();
      // Loading the default voice's language data now spares the first chunk that wait.
      espeak().setVoiceByName(kListed.front().espeakName.c_str());
      done("");
    } catch (const std::exception& e) {
      done(e.what());
    }
  });
  wake_.notify_one();
}

void VoiceEngine::synthesize(std::string text, std::string voiceId, double speed, Done done) {
  std::lock_guard lock(mutex_);
  start();
  queue_.push_back([this, text = std::move(text), voiceId = std::move(voiceId), speed, done = std::move(done)](bool closing) {
    if (closing) return done({}, "The program is closing");
    Clip clip;
    try {
      clip = synthesizeNow(text, voiceId, speed, stop_);
    } catch (const std::exception& e) {
      return done({}, e.what());
    }
    done(std::move(clip), "");
  });
  wake_.notify_one();
}

Clip VoiceEngine::speak(const std::string& text, const std::string& voiceId, double speed) {
  std::promise<Clip> promise;
  auto future = promise.get_future();
  synthesize(text, voiceId, speed, [&promise](Clip clip, std::string error) {
    if (error.empty()) promise.set_value(std::move(clip));
    else promise.set_exception(std::make_exception_ptr(std::runtime_error(error)));
  });
  return future.get();
}

}  // namespace tomelin::voice
