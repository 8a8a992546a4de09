// Daroru Vuv as core commands. The reader page collects the screens read and asks when it is time; the
// quiz dialog grades, hints and saves through these. Calls that reach the AI run as background jobs and
// fail with the gateway's text for the reader.
//   retain.state        {bookId}                        on/off, the settings in force, kinds, presets
//   retain.setOn        {on}
//   retain.saveConfig   {bookId?, config|null}          shared settings without bookId; null = use shared
//   retain.savePresets  {presets}                       the reader's own presets
//   retain.shouldAsk    {bookId, pending, chapterEnd, hasToc}
//   retain.plan         {bookId, pages, turn, kind?}    {label, kind, passage, config}
//   retain.write        {title, passage, kind, count, difficulty, variant?}   content or null (nothing to ask)
//   retain.grade        {kind, content, answers}        one right/wrong per item
//   retain.hint         {kind, content, index, answers} the local hint of an objective item
//   retain.check / retain.aiHint / retain.modelAnswer   explanations, through the AI
//   retain.appendNote   {bookId, text}
//   retain.recordTime   {seconds}                       Daroru Vuv time for today, when 3 s or more
#include <iostream>
#include <random>

#include "core/service/commands.h"
#include "core/service/core.h"
#include "core/store/days.h"
#include "core/store/ids.h"
#include "core/store/settings.h"
#include "core/study/ai_gateway.h"
#include "core/study/retain.h"
#include "core/study/retain_store.h"
#include "core/sync/account.h"

namespace tomelin::service {

namespace {

using namespace tomelin::study;

// Turns JSON commands into calls on the study model, its storage and the AI. Settings are read
// from the database on each call, and the ones in force for a book decide when to ask and what to
// plan. Grading and local hints work from their arguments alone. The AI commands read and check
// their arguments first, then hand copies to withAi, which answers later through the reply. A
// session usually runs from shouldAsk through plan to write, then to grading or checking.
std::vector<std::string> textList(const Json& args, const char* name) {
  std::vector<std::string> out;
  // A missing or non-array field gives an empty list. Entries that are not strings are dropped,
  // which moves later ones forward, and for key points the position matters because the first is
  // the core one.
  if (args.contains(name) && args[name].is_array())
    for (const auto& item : args[name])
      if (item.is_string()) out.push_back(item.get<std::string>());
  return out;
}

Json kindsJson() {
  Json out = Json::array();
  for (const auto& k : retainKinds())
    out.push_back({{"id", k.id}, {"group", k.group}, {"icon", k.icon}, {"label", k.label},
                   {"description", k.description}, {"objective", k.objective}});
  return out;
}

// Guarantees at least one page to its caller. Missing fields take defaults, so an entry with only
// the text "A" becomes start 0, end 0, "A"; an entry that is not an object makes value() throw.
std::vector<PendingPage> pagesOf(const Json& args) {
  std::vector<PendingPage> pages;
  if (args.contains("pages") && args["pages"].is_array())
    for (const auto& p : args["pages"])
      pages.push_back({p.value("start", int64_t{0}), p.value("end", int64_t{0}), p.value("text", std::string())});
  if (pages.empty()) throw CommandError("There are no pages to ask about");
  return pages;
}

void checkKind(const std::string& kind) {
  if (!findRetainKind(kind)) throw CommandError("Unknown kind of activity: " + kind);
}

// Runs an AI call off the core thread; AiError texts reach the reader as they are.
void withAi(Core& core, Reply reply, std::function<Json(RetainAi&)> work) {
  // The job outlives this call, so reply and work are moved into it. Core is held by reference and
  // must still exist when the job runs.
  core.background().run([&core, reply = std::move(reply), work = std::move(work)] {
    try {
      AiGateway gateway(core.account().config(),
                        [&core]() -> std::optional<std::string> {
                          // The session is looked up each time the gateway asks for a token, not
                          // once when the job is queued. Without a session it gets none.
                          auto session = core.account().session();
                          return session ? std::optional(session->accessToken) : std::nullopt;
                        },
                        core.cloudHttp());
      // Each job has its own generator, since std::mt19937 must not be used from several threads
      // without a lock. RetainAi only refers to it and to the gateway, so work must not keep ai
      // after it returns.
      std::mt19937 random(std::random_device{}());
      RetainAi ai{gateway, random};
      reply({true, work(ai), ""});
    } catch (const std::exception& e) {
      // An exception cannot travel back to the caller from a background job, so it becomes a
      // failed reply carrying its text.
      reply({false, nullptr, e.what()});
    }
  });
}

}  // namespace

void registerRetainCommands(Core& core) {
  auto& c = core.commands();

  c.add("retain.state", [&core](const Json& args) -> Json {
    std::string bookId = argOr<std::string>(args, "bookId", "");
    RetainConfigs configs = loadRetainConfigs(core.db(), bookId);
    Json presets = Json::array();
    for (const auto& p : loadPresets(core.db())) presets.push_back(presetToJson(p));
    return {{"on", retainIsOn(core.db())},
            {"shared", retainConfigToJson(configs.shared)},
            {"own", configs.own ? retainConfigToJson(*configs.own) : Json()},
            {"inForce", retainConfigToJson(configs.inForce())},
            {"kinds", kindsJson()},
            {"presets", presets}};
  });

  c.add("retain.setOn", [&core](const Json& args) -> Json {
    try {
      setRetainOn(core.db(), arg<bool>(args, "on"), core.now());
    } catch (const std::exception& e) {
      std::cerr << "Could not save the Daroru Vuv switch: " << e.what() << "\n";
      // Rethrown after logging so that the caller also learns that the switch was not saved.
      throw;
    }
    return true;
  });

  c.add("retain.saveConfig", [&core](const Json& args) -> Json {
    std::string bookId = argOr<std::string>(args, "bookId", "");
    // A missing config reads as null. With a bookId that clears the book's own settings; without
    // one the parser returns the shared settings whole, so the same values are saved again.
    Json value = args.value("config", Json());
    RetainConfigs configs = loadRetainConfigs(core.db(), bookId);
    if (bookId.empty()) {
      saveSharedConfig(core.db(), parseRetainConfig(value, configs.shared), core.now());
    } else {
      std::optional<RetainConfig> own;
      // Fields left out come from the shared settings, not from what the book had before. With a
      // shared count of 3, sending only everyN 5 stores everyN 5 and count 3, even if the book's
      // count was 4.
      if (!value.is_null()) own = parseRetainConfig(value, configs.shared);
      saveBookConfig(core.db(), bookId, own, core.now());
    }
    // Loaded again after the save, so the answer reflects what is stored, including any fallback
    // values.
    return retainConfigToJson(loadRetainConfigs(core.db(), bookId).inForce());
  });

  c.add("retain.savePresets", [&core](const Json& args) -> Json {
    std::vector<RetainPreset> presets;
    if (args.contains("presets") && args["presets"].is_array())
      for (const auto& p : args["presets"]) {
        // The object test must come first, because value() throws on anything else.
        if (!p.is_object() || p.value("builtIn", false)) continue;
        // A preset without an id gets a new one. Missing settings take the built-in defaults, not
        // the reader's shared settings, so a preset means the same whatever is in force when it is
        // saved.
        RetainPreset preset{p.value("id", store::randomUuid()), p.value("name", std::string()),
                            p.value("description", std::string()), parseRetainConfig(p.value("config", Json()), RetainConfig{}), false};
        if (!preset.name.empty()) presets.push_back(preset);
      }
    saveOwnPresets(core.db(), presets, core.now());
    return true;
  });

  c.add("retain.shouldAsk", [&core](const Json& args) -> Json {
    RetainConfig config = loadRetainConfigs(core.db(), argOr<std::string>(args, "bookId", "")).inForce();
    // Negative counts are raised to 0 before the cast; -1 as size_t would otherwise become a huge
    // number of pending pages.
    return shouldAsk(config, static_cast<size_t>(std::max<int64_t>(0, arg<int64_t>(args, "pending"))),
                     argOr<bool>(args, "chapterEnd", false), argOr<bool>(args, "hasToc", true));
  });

  c.add("retain.plan", [&core](const Json& args) -> Json {
    RetainConfig config = loadRetainConfigs(core.db(), argOr<std::string>(args, "bookId", "")).inForce();
    std::vector<PendingPage> pages = pagesOf(args);
    std::string kind = argOr<std::string>(args, "kind", "");
    // A kind named by the caller skips the rotation. The turn is only read here, so advancing it
    // is left to the caller.
    if (kind.empty()) {
      std::mt19937 random(std::random_device{}());
      std::uniform_real_distribution<double> unit(0, 1);
      kind = pickKind(config, argOr<int64_t>(args, "turn", 0), [&] { return unit(random); });
    }
    // The kind must be settled and checked before the passage is built, because explanation kinds
    // get a shorter one.
    checkKind(kind);
    return {{"label", sessionLabel(pages)}, {"kind", kind}, {"passage", sessionPassage(pages, kind)},
            {"config", retainConfigToJson(config)}};
  });

  c.addAsync("retain.write", [&core](const Json& args, Reply reply) {
    std::string title = arg<std::string>(args, "title"), passage = arg<std::string>(args, "passage");
    std::string kind = arg<std::string>(args, "kind"), difficulty = argOr<std::string>(args, "difficulty", "medium");
    std::string variant = argOr<std::string>(args, "variant", "");
    // Clamped as a 64-bit value before narrowing to int, so 0 becomes 1, and 9 or a number too
    // large for int becomes 5.
    int count = static_cast<int>(std::clamp<int64_t>(argOr<int64_t>(args, "count", 3), 1, 5));
    // Checked before the job is queued, so an unknown kind fails without reaching the AI.
    checkKind(kind);
    withAi(core, std::move(reply), [=](RetainAi& ai) -> Json {
      auto content = ai.writeActivity(title, passage, kind, count, difficulty, variant);
      // Null is a successful reply meaning there is nothing to ask, distinct from a failed one.
      return content ? *content : Json();
    });
  });

  c.add("retain.grade", [](const Json& args) -> Json {
    std::string kind = arg<std::string>(args, "kind");
    if (!isObjectiveKind(kind)) throw CommandError("Only questions with right answers are graded here");
    try {
      return gradeActivity(kind, arg<Json>(args, "content"), args.value("answers", Json::array()));
    } catch (const Json::exception&) {
      throw CommandError("The questions could not be graded");
    }
  });

  c.add("retain.hint", [](const Json& args) -> Json {
    std::string kind = arg<std::string>(args, "kind");
    if (!isObjectiveKind(kind)) throw CommandError("Only questions with right answers have hints here");
    try {
      return localHint(kind, arg<Json>(args, "content"), static_cast<size_t>(arg<int64_t>(args, "index")),
                       args.value("answers", Json::array()));
    } catch (const Json::exception&) {
      throw CommandError("No hint for this question");
    }
  });

  c.addAsync("retain.check", [&core](const Json& args, Reply reply) {
    std::string passage = argOr<std::string>(args, "passage", ""), prompt = arg<std::string>(args, "prompt");
    std::string answer = arg<std::string>(args, "answer");
    auto keyPoints = textList(args, "keyPoints");
    withAi(core, std::move(reply), [=](RetainAi& ai) -> Json {
      return explanationCheckToJson(ai.checkExplanation(passage, prompt, keyPoints, answer));
    });
  });

  c.addAsync("retain.aiHint", [&core](const Json& args, Reply reply) {
    std::string passage = argOr<std::string>(args, "passage", ""), prompt = arg<std::string>(args, "prompt");
    std::string answer = argOr<std::string>(args, "answer", "");
    // Earlier hints come from the caller each time; nothing here remembers them between calls.
    auto keyPoints = textList(args, "keyPoints"), earlier = textList(args, "earlierHints");
    withAi(core, std::move(reply), [=](RetainAi& ai) -> Json { return ai.hint(passage, prompt, keyPoints, answer, earlier); });
  });

  c.addAsync("retain.modelAnswer", [&core](const Json& args, Reply reply) {
    std::string passage = argOr<std::string>(args, "passage", ""), prompt = arg<std::string>(args, "prompt");
    auto keyPoints = textList(args, "keyPoints");
    withAi(core, std::move(reply), [=](RetainAi& ai) -> Json { return ai.modelAnswer(passage, prompt, keyPoints); });
  });

  c.add("retain.appendNote", [&core](const Json& args) -> Json {
    return appendBookNote(core.db(), arg<std::string>(args, "bookId"), arg<std::string>(args, "text"), core.now());
  });

  c.add("retain.recordTime", [&core](const Json& args) -> Json {
    std::string device = store::ensureDeviceId(core.db(), store::randomUuid, core.now());
    // The day is taken when the time is reported, so a quiz begun at 23:58 and reported at 00:03
    // counts wholly towards the new day.
    std::string today = store::localDay(core.clock());
    return recordQuizTime(core.db(), device, today, arg<double>(args, "seconds"), core.now());
  });
}

}  // namespace tomelin::service
