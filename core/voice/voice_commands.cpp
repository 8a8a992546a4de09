// The voice's commands. The reader's read-aloud talks to the engine as it would to a speech worker:
//   voice.voices {language?}          → [{id, name, accent, gender, grade, note}]; a book language espeak-ng
//                                        speaks (other than English) adds its voice first
//   voice.chunks {words, from?}       → [{start, end, text, spoken}] (text_chunks.h)
//   voice.init {}                     → {type "ready", device "cpu"} once the engine is loaded
//   voice.synth {id, text, voice, speed} → {type "audio", id, sampleRate, pcm, words}: pcm is the 16-bit
//                                        little-endian mono samples as base64, words [{start, end}] in ms,
//                                        one per word of text
// Synthesis runs on the engine's thread, never on the core's; requests are answered in the order asked.
#include <sodium.h>

#include <memory>

#include "core/service/commands.h"
#include "core/service/core.h"
#include "core/voice/text_chunks.h"
#include "core/voice/voice_engine.h"

namespace tomelin::service {
namespace {

Json voiceJson(const voice::Voice& v) {
  return {{"id", v.id}, {"name", v.name}, {"accent", v.accent}, {"gender", v.gender}, {"grade", v.grade}, {"note", v.note}};
}

std::string samplesAsBase64(const std::vector<int16_t>& samples) {
  std::string bytes;
  bytes.reserve(samples.size() * 2);
  for (int16_t s : samples) {
    auto u = static_cast<uint16_t>(s);
    bytes.push_back(static_cast<char>(u & 0xff));
    bytes.push_back(static_cast<char>(u >> 8));
  }
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

}  // namespace

void registerVoiceCommands(Core& core) {
  auto& c = core.commands();
  auto engine = std::make_shared<voice::VoiceEngine>();

  // Looking up a book's language asks espeak-ng, which may be busy speaking: that waits off the core thread.
  c.addAsync("voice.voices", [&core](const Json& args, Reply reply) {
    std::string language = argOr<std::string>(args, "language", "");
    core.background().run([language, reply] {
      Json list = Json::array();
      if (auto own = voice::languageVoice(language)) list.push_back(voiceJson(*own));
      for (const auto& v : voice::listedVoices()) list.push_back(voiceJson(v));
      reply({true, std::move(list), ""});
    });
  });

  c.add("voice.chunks", [](const Json& args) -> Json {
    auto words = arg<std::vector<std::string>>(args, "words");
    auto from = argOr<int64_t>(args, "from", 0);
    if (from < 0) throw CommandError("Invalid argument: from");
    Json out = Json::array();
    for (const auto& chunk : voice::chunkWords(words, static_cast<size_t>(from)))
      out.push_back({{"start", chunk.start}, {"end", chunk.end}, {"text", chunk.text}, {"spoken", chunk.spoken}});
    return out;
  });

  c.addAsync("voice.init", [engine](const Json&, Reply reply) {
    engine->warmUp([reply](const std::string& error) {
      if (!error.empty()) return reply({false, nullptr, error});
      reply({true, Json{{"type", "ready"}, {"device", "cpu"}}, ""});
    });
  });

  c.addAsync("voice.synth", [engine](const Json& args, Reply reply) {
    Json id = args.is_object() && args.contains("id") ? args["id"] : Json(nullptr);
    auto text = arg<std::string>(args, "text");
    auto voiceId = arg<std::string>(args, "voice");
    auto speed = argOr<double>(args, "speed", 1.0);
    engine->synthesize(std::move(text), std::move(voiceId), speed, [reply, id](voice::Clip clip, std::string error) {
      if (!error.empty()) return reply({false, nullptr, error});
      Json words = Json::array();
      for (const auto& w : clip.words) words.push_back({{"start", w.startMs}, {"end", w.endMs}});
      reply({true,
             Json{{"type", "audio"}, {"id", id}, {"sampleRate", clip.sampleRate}, {"pcm", samplesAsBase64(clip.samples)},
                  {"words", std::move(words)}},
             ""});
    });
  });
}

}  // namespace tomelin::service
