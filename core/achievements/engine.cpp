/*
 * Judges the facts about a reader against the catalogues and keeps a record of what was won. The
 * free evaluate() works out achievements, challenges, XP and level from Facts and the StoredGame
 * read out of the settings, and writes nothing. GameEngine::evaluate only reports, while refresh
 * does the same inside a transaction, stores a settings key for each new win and lists it as news.
 * A stored key keeps its win even if the facts later fall below the goal; XP is recomputed each
 * time.
 */
#include "core/achievements/engine.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "core/store/days.h"
#include "core/store/settings.h"

namespace tomelin::achievements {

using Json = store::Json;

namespace {

// loadStoredGame repeats these prefixes and their lengths (12, 10 and 14) in its SQL and substr
// calls, so they have to change together.
constexpr const char* kAchievementPrefix = "achievement:";
constexpr const char* kChallengePrefix = "challenge:";
constexpr const char* kPersonalBestPrefix = "personal_best:";
constexpr const char* kGameStarted = "game_started";
constexpr int64_t kBookXp = 50, kPersonalBestXp = 50;

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

double progressOf(int64_t value, int64_t goal) {
  return goal <= 0 ? 1.0 : std::min(1.0, static_cast<double>(value) / static_cast<double>(goal));
}

// The id is what follows the last colon, so challenge ids must not contain one. A stored key whose
// id has left both lists is worth 0.
int64_t challengeXp(const std::string& key) {
  std::string id = key.substr(key.rfind(':') + 1);
  for (const auto* list : {&dailyChallenges(), &weeklyChallenges()})
    for (const auto& c : *list)
      if (c.id == id) return c.xp;
  return 0;
}

// The period is part of the hash prefix and of the key, so each day or week has its own picks and
// wins. The key leaves out `kind`, and a week and its first day share a date, so daily and weekly
// ids must differ.
std::vector<ChallengeState> judgeChallenges(const std::vector<Challenge>& candidates, const std::string& kind,
                                            const std::string& period, const std::vector<DayRecord>& days,
                                            const StoredGame& stored) {
  std::vector<ChallengeState> out;
  for (const Challenge* c : pickChallenges(candidates, kind + ":" + period + ":")) {
    ChallengeState s;
    s.def = c;
    s.key = std::string(kChallengePrefix) + period + ":" + c->id;
    s.value = std::max<int64_t>(0, c->value(days));
    // A stored win stays done when the value drops, though progress still follows the current
    // value.
    s.done = s.value >= c->goal || stored.challenges.count(s.key) > 0;
    s.progress = progressOf(s.value, c->goal);
    out.push_back(s);
  }
  return out;
}

Json optionalText(const std::optional<std::string>& v) { return v ? Json(*v) : Json(nullptr); }

}  // namespace

// XP needed to reach a level: 0, 100, 300 and 600 for levels 1 to 4, so each step costs 100 more
// than the last.
int64_t levelThreshold(int64_t level) { return 50 * (level - 1) * level; }

int64_t levelFor(int64_t xp) {
  int64_t level = 1;
  while (levelThreshold(level + 1) <= xp) ++level;
  return level;
}

std::string titleFor(int64_t level) {
  static const std::vector<std::pair<int64_t, const char*>> titles = {
      {1, "Newcomer"},     {3, "Page Turner"}, {5, "Bookworm"},  {8, "Avid Reader"},
      {12, "Bibliophile"}, {16, "Scholar"},    {20, "Sage"},     {25, "Loremaster"},
      {30, "Grand Librarian"}, {40, "Living Library"}, {50, "Legend"}};
  std::string title = titles.front().second;
  // The last entry at or below the level wins, so the table must rise: level 6 passes 1, 3 and 5
  // and gets "Bookworm".
  for (const auto& [from, name] : titles)
    if (level >= from) title = name;
  return title;
}

uint32_t fnv1a(const std::string& text) {
  // Over UTF-16 code units; every key hashed here is ASCII, where a byte is a code unit.
  uint32_t hash = 2166136261u;
  // unsigned char keeps bytes above 127 from being sign-extended into the upper bits of the hash.
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 16777619u;
  }
  return hash;
}

// Takes the three lowest hashes, so the same prefix and list give the same picks without storing
// them. On equal hashes the stable sort keeps list order. The result points into `candidates`,
// which must outlive it.
std::vector<const Challenge*> pickChallenges(const std::vector<Challenge>& candidates, const std::string& prefix) {
  std::vector<std::pair<uint32_t, const Challenge*>> hashed;
  for (const auto& c : candidates) hashed.push_back({fnv1a(prefix + c.id), &c});
  std::stable_sort(hashed.begin(), hashed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<const Challenge*> out;
  for (size_t i = 0; i < hashed.size() && i < 3; ++i) out.push_back(hashed[i].second);
  return out;
}

// Achievements and personal bests are filed without their prefix, challenges under the whole key,
// because that is what ChallengeState::key is matched with.
StoredGame loadStoredGame(store::StoreHandle& db) {
  StoredGame g;
  for (const auto& row : db.select("SELECT key, value FROM settings WHERE substr(key, 1, 12) = 'achievement:' "
                                   "OR substr(key, 1, 10) = 'challenge:' OR substr(key, 1, 14) = 'personal_best:' "
                                   "OR key = 'game_started'")) {
    // A value that isn't text becomes empty, but its key still counts as won.
    std::string key = row["key"], value = row["value"].is_string() ? row["value"].get<std::string>() : "";
    if (key == kGameStarted)
      g.started = true;
    else if (startsWith(key, kAchievementPrefix))
      g.achievements[key.substr(12)] = value;
    else if (startsWith(key, kChallengePrefix))
      g.challenges[key] = value;
    else
      g.personalBests[key.substr(14)] = value;
  }
  return g;
}

GameResult evaluate(const Facts& facts, const StoredGame& stored) {
  GameResult r;
  r.today = facts.today;
  r.week = store::weekStart(facts.today);

  // Achievements: every ordinary one first, then the meta ones, which count the others the facts reach.
  int64_t reachedCount = 0;
  for (const Achievement& def : achievementCatalogue()) {
    AchievementState s;
    s.def = &def;
    if (!def.meta) {
      s.value = std::max<int64_t>(0, def.value(facts));
      s.reached = s.value >= def.goal;
      if (s.reached) ++reachedCount;
    }
    r.achievements.push_back(s);
  }
  // A second pass, because reachedCount is complete only now. unlockedAt stays empty for a win not
  // yet stored, which is how refresh recognises a new one.
  for (AchievementState& s : r.achievements) {
    if (s.def->meta) {
      s.value = reachedCount;
      s.reached = s.value >= s.def->goal;
    }
    auto stored_ = stored.achievements.find(s.def->id);
    s.unlocked = s.reached || stored_ != stored.achievements.end();
    s.progress = stored_ != stored.achievements.end() ? 1.0 : progressOf(s.value, s.def->goal);
    if (stored_ != stored.achievements.end()) s.unlockedAt = stored_->second;
    if (s.unlocked) ++r.unlockedCount;
  }

  // Challenges of today and this week.
  auto record = [&](const std::string& day) {
    // A day without a record reads as a default one, so the week has seven entries even when some
    // days are still to come.
    auto it = facts.days.find(day);
    return it == facts.days.end() ? DayRecord{} : it->second;
  };
  std::vector<DayRecord> week;
  for (int i = 0; i < 7; ++i) week.push_back(record(store::addDays(r.week, i)));
  r.daily = judgeChallenges(dailyChallenges(), "day", facts.today, {record(facts.today)}, stored);
  r.weekly = judgeChallenges(weeklyChallenges(), "week", r.week, week, stored);

  // A personal best: today beats the best earlier day (there must have been one).
  int64_t pagesToday = record(facts.today).pages;
  if (facts.bestDayBeforeToday > 0 && pagesToday > facts.bestDayBeforeToday)
    r.personalBest = PersonalBest{pagesToday, facts.bestDayBeforeToday};

  // XP from pages, books, personal bests, achievements and challenges (each challenge key once).
  int64_t bestDays = static_cast<int64_t>(stored.personalBests.size()) +
                     (r.personalBest && !stored.personalBests.count(facts.today) ? 1 : 0);
  // 1,200 pages, 3 books and 1 best day give 1200 + 150 + 50 = 1400. Today's best was added above
  // only if it isn't stored yet, so it pays once.
  r.xp = facts.pagesTotal + facts.booksFinished * kBookXp + bestDays * kPersonalBestXp;
  for (const auto& s : r.achievements)
    if (s.unlocked) r.xp += s.def->xp;
  // The set joins stored keys with those done now, so storing a win doesn't change the XP.
  std::set<std::string> challengeKeys;
  for (const auto& [key, at] : stored.challenges) challengeKeys.insert(key);
  for (const auto* list : {&r.daily, &r.weekly})
    for (const auto& c : *list)
      if (c.done) challengeKeys.insert(c.key);
  for (const auto& key : challengeKeys) r.xp += challengeXp(key);

  r.level = levelFor(r.xp);
  // 350 XP is level 3, which starts at 300, so this gives 50 out of a span of 300.
  r.into = r.xp - levelThreshold(r.level);
  r.span = levelThreshold(r.level + 1) - levelThreshold(r.level);
  r.title = titleFor(r.level);
  return r;
}

GameResult GameEngine::evaluate(store::StoreHandle& db, const store::Clock& clock) {
  std::string today = store::localDay(clock);
  Facts facts = loadFacts(db, clock.zone(), today, digest_);
  // Without the namespace the name would find this member function instead of the free one.
  return achievements::evaluate(facts, loadStoredGame(db));
}

GameResult GameEngine::refresh(store::StoreHandle& db, const store::Clock& clock, GameNews& news) {
  std::string today = store::localDay(clock);
  // Taken once, so all that one refresh stores carries the same time.
  std::string now = store::nowIso(clock);
  GameResult result;
  news = GameNews{};
  // Judged and stored inside one transaction, so that a refresh from another process on the same data
  // folder cannot store the same news twice.
  db.transaction([&] {
    Facts facts = loadFacts(db, clock.zone(), today, digest_);
    StoredGame stored = loadStoredGame(db);
    result = achievements::evaluate(facts, stored);
    auto put = [&](const std::string& key) { store::putSetting(db, key, now, now); };
    // XP and level already include the new wins, so only unlockedAt has to be filled in.
    for (auto& s : result.achievements)
      if (s.unlocked && !s.unlockedAt) {
        put(kAchievementPrefix + s.def->id);
        s.unlockedAt = now;
        news.achievements.push_back(s.def->id);
      }
    for (const auto* list : {&result.daily, &result.weekly})
      for (const auto& c : *list)
        if (c.done && !stored.challenges.count(c.key)) {
          put(c.key);
          news.challenges.push_back(c.key);
        }
    if (result.personalBest && !stored.personalBests.count(today)) {
      put(kPersonalBestPrefix + today);
      news.personalBest = result.personalBest;
    }
    // The next refresh finds this key, so firstRun is reported once.
    if (!stored.started) {
      put(kGameStarted);
      news.firstRun = true;
    }
  });
  return result;
}

// Secret achievements go out with their title and description plus a flag, so hiding them is left
// to the receiver.
Json resultToJson(const GameResult& r) {
  Json achievements = Json::array();
  for (const auto& s : r.achievements) {
    const Achievement& d = *s.def;
    achievements.push_back({{"id", d.id},
                            {"category", d.category},
                            {"icon", d.icon},
                            {"title", d.title},
                            {"description", d.description},
                            {"tier", tierName(d.tier)},
                            {"tierLabel", tierLabel(d.tier)},
                            {"xp", d.xp},
                            {"goal", d.goal},
                            {"value", s.value},
                            {"progress", s.progress},
                            {"unlocked", s.unlocked},
                            {"unlockedAt", optionalText(s.unlockedAt)},
                            {"secret", d.secret}});
  }
  auto challenges = [](const std::vector<ChallengeState>& list, const std::string& period) {
    Json items = Json::array();
    for (const auto& c : list)
      items.push_back({{"id", c.def->id},
                       {"key", c.key},
                       {"icon", c.def->icon},
                       {"title", c.def->title},
                       {"xp", c.def->xp},
                       {"goal", c.def->goal},
                       {"value", c.value},
                       {"done", c.done},
                       {"progress", c.progress}});
    return Json{{"period", period}, {"items", items}};
  };
  Json best = r.personalBest ? Json{{"pages", r.personalBest->pages}, {"previous", r.personalBest->previous}} : Json(nullptr);
  return {{"today", r.today},
          {"xp", r.xp},
          {"level", r.level},
          {"title", r.title},
          {"into", r.into},
          {"span", r.span},
          {"next", r.level + 1},
          {"unlockedCount", r.unlockedCount},
          {"total", r.achievements.size()},
          {"categories", categories()},
          {"achievements", achievements},
          {"daily", challenges(r.daily, r.today)},
          {"weekly", challenges(r.weekly, r.week)},
          {"personalBest", best}};
}

// Achievements are named by id, but challenges by their full key, which matches `key` in the
// result's items.
Json newsToJson(const GameNews& news, const GameResult& r) {
  Json best = news.personalBest ? Json{{"pages", news.personalBest->pages}, {"previous", news.personalBest->previous}}
                                : Json(nullptr);
  return {{"achievements", news.achievements},
          {"challenges", news.challenges},
          {"personalBest", best},
          {"firstRun", news.firstRun},
          {"result", resultToJson(r)}};
}

}  // namespace tomelin::achievements
