/*
 * Decides a book's genre by running ordered pattern rules over its subjects, title and text, with
 * catalogue lookups supplied as callbacks. classifyBook tries its steps in a fixed order and stops
 * at the first answer; when that is a built-in genre, a second stage tries to narrow it to a
 * sub-genre. The single-step functions use the same helpers and can be called alone. The rule
 * tables are built on first use and only read afterwards. Patterns are written in lower case, so
 * text has to be lower-cased before it is matched.
 */
#include "core/library/genres/genres.h"

#include <algorithm>
#include <map>

#include "core/library/genres/pattern.h"

namespace tomelin::library {
namespace {

// Below this many words a text says nothing about its genre.
constexpr int kMinimumWords = 300;

// One step of keywordGenre. All three patterns are tested against the same text, and a rule that
// fails its extra conditions lets the later rules have their turn.
struct KeywordRule {
  std::string genre;
  Pattern pattern;
  std::optional<Pattern> also;    // must match too
  std::optional<Pattern> unless;  // must not match
};

struct GeneralRule {
  std::string genre;
  Pattern pattern;
  // Skips the rule unless the subjects count as fiction, so "Fantasy football" among plain
  // subjects does not make a book Fantasy.
  bool fictionOnly;
};

// Unlike the keyword rules, these patterns are counted over the whole text, and the genres compete
// by score instead of by order.
struct TextRule {
  std::string genre;
  Pattern pattern;
};

struct SubGenreRule {
  SubGenre names;
  Pattern subject;  // over subjects and title
  Pattern text;     // counted in description and sample
};

// The order matters twice: textRules pairs its patterns with these names by index, and equal text
// scores go to the earlier name. Sub-genre parents must be spelled exactly as here.
const char* const kGenreNames[] = {
    "Personal Development & Self-Improvement",
    "Mindfulness & Inner Peace",
    "Health & Wellness",
    "Financial Advice",
    "Spirituality & Purpose",
    "Relationships & Communication",
    "Career & Work Life",
    "Motivational & Inspirational",
    "Creativity & Inspiration",
    "Resilience & Overcoming Adversity",
    "Happiness & Life Satisfaction",
    "Habits & Productivity",
    "Emotional Wellbeing",
    "Cooking, Fitness, & Lifestyle",
    "Gender-Specific Self-Help",
};

// Initialisation of a function-local static happens once, even with several threads, so each
// pattern is built a single time and the returned reference stays valid. Many patterns are word
// stems without boundaries: "addict" also covers "addiction" and "addictive".
const std::vector<KeywordRule>& keywordRules() {
  static const std::vector<KeywordRule> rules = [] {
    const std::string selfHelp = R"(self-help|self help|self-improvement|personal (development|growth))";
    std::vector<KeywordRule> r;
    // An omitted also or unless is stored as nullopt, meaning no condition, instead of being built
    // into a pattern.
    auto add = [&r](const char* genre, const std::string& pattern, const std::string& also = "",
                    const std::string& unless = "") {
      r.push_back({genre, Pattern(pattern), also.empty() ? std::nullopt : std::optional<Pattern>(Pattern(also)),
                   unless.empty() ? std::nullopt : std::optional<Pattern>(Pattern(unless))});
    };
    // Order matters: addiction before health, habits before self-help, business only without self-help words.
    add("Resilience & Overcoming Adversity",
        "addict|smoking|nicotine|tobacco|alcoholi|sobriety|substance abuse|cessation|caffeine");
    // A mention of men or women is not enough. "Confidence for women" is taken here, while
    // "Women's health" lacks the second condition and goes on to Health & Wellness.
    add("Gender-Specific Self-Help", R"(masculin|feminin|\bmen\b|\bwomen\b|\bmen's\b|\bwomen's\b)",
        R"(self-help|self help|self-improvement|confidence|boundar|vulnerab|personal (development|growth))");
    add("Habits & Productivity",
        "habit|productiv|time management|procrastinat|deep work|smartphone|smart phone|screen time|social "
        "media|digital detox");
    add("Mindfulness & Inner Peace", R"(mindful|meditat|\bzen\b|inner peace|buddhis|stoic)");
    add("Emotional Wellbeing", "emotion|anxiety|stress|depress|mental health|therapy|cognitive behavio");
    add("Cooking, Fitness, & Lifestyle",
        "cook|recipe|fitness|exercise|workout|weight loss|declutter|home organiz|lifestyle");
    add("Health & Wellness", "health|wellness|nutrition|diet|sleep|longevity|medicine");
    add("Financial Advice", "financ|invest|money|wealth|budget|retire|econom|stock market");
    add("Resilience & Overcoming Adversity", "resilien|adversity|grief|trauma|addiction|recovery|overcom");
    add("Relationships & Communication",
        "relationship|communicat|dating|marriage|parenting|friendship|negotiat|social skills");
    add("Career & Work Life", R"(career|leadership|workplace|management|\bjob\b|entrepreneur)");
    // Separate from the career rule above because of its exclusion: "business ethics" is Career &
    // Work Life, but "business psychology" is turned away here and reaches Personal Development &
    // Self-Improvement at the end of the list.
    add("Career & Work Life", "business", "", "success|" + selfHelp + "|psycholog|motivat|mindset");
    add("Creativity & Inspiration", R"(creativ|artist|\bart\b|writing)");
    add("Spirituality & Purpose",
        R"(spiritual|religio|\bfaith\b|christian|prayer|\bbible\b|meaning of life|purpose)");
    add("Happiness & Life Satisfaction",
        R"(happiness|happy|life satisfaction|well-being|wellbeing|\bjoy\b|positive psychology)");
    add("Motivational & Inspirational", "motivat|inspir");
    add("Personal Development & Self-Improvement",
        "self-help|self help|self-improvement|self improvement|personal development|personal "
        "growth|psychology|success|self-esteem|confidence|mindset");
    return r;
  }();
  return rules;
}

const std::vector<GeneralRule>& generalRules() {
  static const std::vector<GeneralRule> rules = [] {
    std::vector<GeneralRule> r;
    auto add = [&r](const char* genre, const char* pattern, bool fictionOnly) {
      r.push_back({genre, Pattern(pattern), fictionOnly});
    };
    // Must stand before the Science rule, whose "science" also occurs in "science fiction". It is
    // not limited to fiction because "sci-fi" alone does not satisfy the fiction test.
    add("Science Fiction", R"(science fiction|\bsci-fi\b)", false);
    add("Fantasy", "fantasy", true);
    add("Mystery & Thriller", "myster|detective|thriller|suspense|crime fiction", true);
    add("Romance", "romance|love stories", true);
    add("Horror", "horror", true);
    add("Poetry", "poetry|poems", false);
    add("Children's Books", "juvenile|children's", false);
    // Subjects that count as fiction contain one of these words, so this rule catches what the
    // narrower fiction rules above left over. Placed earlier, it would hide them.
    add("Fiction", "fiction|novel", true);
    add("Biography & Memoir", "biograph|memoir|autobiograph|personal narratives", false);
    add("Philosophy", "philosoph", false);
    add("History", "history|historical", false);
    add("Politics & Society", "politic|government|sociology", false);
    add("Technology", "computer|programming|software|technology", false);
    add("Science", "science|physics|biology|chemistry|astronomy|mathemat", false);
    add("Travel", "travel", false);
    return r;
  }();
  return rules;
}

// Patterns match whole words, with \w* where endings may vary, because hits are counted and chance
// matches inside other words would distort the scores.
const std::vector<TextRule>& textRules() {
  static const std::vector<TextRule> rules = [] {
    const char* patterns[] = {
        R"(\b(self-improvement|personal growth|self-awareness|goal-setting|full potential|your potential|mindset|self-esteem|self-confidence|self-help)\b)",
        R"(\b(mindful\w*|meditat\w*|zen|present moment|buddh\w*|stoic\w*|inner peace|non-attachment|breathing)\b)",
        R"(\b(health\w*|nutrition\w*|diet\w*|sleep\w*|illness\w*|disease\w*|doctor\w*|immune|blood sugar|metabolism|longevity)\b)",
        R"(\b(money|debts?|indebted|invest\w*|financ\w*|budget\w*|wealth\w*|income|savings|credit cards?|mortgage\w*|retire\w*|stock market|loans?)\b)",
        R"(\b(god|faith|spiritual\w*|souls?|pray\w*|divine|church\w*|scripture\w*|sacred|meaning of life|higher power)\b)",
        R"(\b(relationships?|partners?|marriage|married|husbands?|wives|wife|dating|communicat\w*|conversations?|listening|parenting|friendships?)\b)",
        R"(\b(leaders?|leadership|manag\w*|business\w*|employees?|compan(y|ies)|organi[sz]ations?|careers?|workplace|bosses?|executives?|subordinates?|chain of command)\b)",
        R"(\b(motivat\w*|inspir\w*|never give up|believe in yourself|champions?|unstoppable)\b)",
        R"(\b(creativ\w*|artists?|writers?|writing|painting|musicians?|creative block|the muse|craftsmanship)\b)",
        R"(\b(addict\w*|quit\w*|withdrawal|cravings?|smok\w*|cigarettes?|nicotine|alcohol\w*|drugs?|grief|griev\w*|trauma\w*|recover\w*|adversity|coping|hooked|dependen\w*|caffeine|easyway)\b)",
        R"(\b(happiness|happier|joy|joyful|life satisfaction|well-being|wellbeing|gratitude|grateful|positive psychology|fulfil\w*|contentment)\b)",
        R"(\b(habits?|routines?|productiv\w*|procrastinat\w*|distract\w*|discipline|time management|smartphones?|phones?|screen time|social media|notifications?|to-do)\b)",
        R"(\b(emotion\w*|anxi\w*|stress\w*|depress\w*|anger|angry|panic|worr(y|ied|ying)|feelings|mental health|therap\w*)\b)",
        R"(\b(recipes?|cook\w*|ingredients?|kitchen|workouts?|fitness|weight loss|calories?|declutter\w*|tidy\w*|muscles?|reps)\b)",
        R"(\b(masculin\w*|feminin\w*|manhood|womanhood|as a woman|as a man|sisterhood|brotherhood|boundaries)\b)",
    };
    std::vector<TextRule> r;
    // Pairs the n-th name with the n-th pattern. The loop runs over the names, so a genre added
    // there needs a pattern at the same position; with too few patterns this would read past the
    // end of the array.
    for (size_t i = 0; i < std::size(kGenreNames); ++i) r.push_back({kGenreNames[i], Pattern(patterns[i])});
    return r;
  }();
  return rules;
}

// Parents are compared by exact equality, so a misspelt one would leave its rule unused. Among
// rules with the same parent, the earlier one wins equal scores, and also wins when several match
// the subjects of a book with too little text.
const std::vector<SubGenreRule>& subGenreRules() {
  static const std::vector<SubGenreRule> rules = [] {
    std::vector<SubGenreRule> r;
    auto add = [&r](const char* name, const char* parent, const char* subject, const char* text) {
      r.push_back({{name, parent}, Pattern(subject), Pattern(text)});
    };
    add("Addiction & Quitting", "Resilience & Overcoming Adversity",
        R"(addict|smoking|nicotine|tobacco|alcohol|sobriety|substance abuse|cessation|caffeine|gambling|vaping|\bquit)",
        R"(\b(addict\w*|quit\w*|smok\w*|cigarettes?|nicotine|alcohol\w*|caffeine|withdrawal|cravings?|hooked|vap(e|ing)|sober\w*)\b)");
    add("Grief & Loss", "Resilience & Overcoming Adversity", "grief|bereave|mourning|loss of a|death of",
        R"(\b(grief|griev\w*|mourn\w*|bereave\w*|funerals?|passed away|widow\w*)\b)");
    add("Trauma & Healing", "Resilience & Overcoming Adversity", "trauma|ptsd|post-traumatic|abuse survivor",
        R"(\b(trauma\w*|ptsd|abus(e|ed|ive)|survivors?)\b)");
    add("Leadership", "Career & Work Life", R"(leadership|command of troops|executive coaching|\bleaders?\b)",
        R"(\b(leaders?|leadership|chain of command|subordinates?|lead(ing)? (the|a|your|their) team)\b)");
    add("Entrepreneurship", "Career & Work Life", "entrepreneur|small business|start-?ups?|new business enterprises",
        R"(\b(entrepreneur\w*|start-?ups?|founders?|customers?|investors?|products?)\b)");
    add("Debt & Budgeting", "Financial Advice", R"(\bdebts?\b|budget|consumer credit|credit cards?|frugal)",
        R"(\b(debts?|indebted|budget\w*|credit cards?|loans?|borrow\w*|overdraft\w*|repay\w*)\b)");
    add("Investing", "Financial Advice", "invest|stock market|stocks|securities|real estate|portfolio",
        R"(\b(invest\w*|stocks?|portfolios?|index funds?|dividends?|compound interest|real estate|bonds)\b)");
    add("Digital Wellbeing", "Habits & Productivity",
        "smartphone|smart phone|internet addiction|social media|screen time|digital detox|technology addiction|phone",
        R"(\b(smartphones?|phones?|screen time|social media|apps?|notifications?|scroll\w*|internet)\b)");
    add("Focus & Time Management", "Habits & Productivity", R"(time management|procrastinat|deep work|attention|\bfocus)",
        R"(\b(focus\w*|procrastinat\w*|time management|deep work|attention span|deadlines?|to-do lists?|distract\w*)\b)");
    add("Nutrition & Diet", "Health & Wellness", R"(nutrition|\bdiets?\b|food habits|eating|fasting)",
        R"(\b(nutrition\w*|diets?|dieting|eating|foods?|sugar|protein|carbs?|carbohydrates?|fasting)\b)");
    add("Sleep", "Health & Wellness", R"(\bsleep|insomnia)", R"(\b(sleep\w*|insomnia|naps?|circadian|bedtime)\b)");
    add("Parenting", "Relationships & Communication", "parenting|child rearing|parent and child|raising children",
        R"(\b(parent\w*|children|kids?|toddlers?|teenagers?|teens?)\b)");
    add("Love & Dating", "Relationships & Communication", "dating|marriage|couples|man-woman relationships|love",
        R"(\b(dating|dates?|marriage|married|husbands?|wives|wife|spouses?|couples?|romantic|romance)\b)");
    add("Communication Skills", "Relationships & Communication",
        "communicat|conversation|negotiat|persuasion|public speaking|interpersonal",
        R"(\b(conversations?|listen\w*|persua\w*|negotiat\w*|public speaking|communicat\w*)\b)");
    add("Anxiety & Stress", "Emotional Wellbeing", R"(anxiety|\bstress|worry|panic)",
        R"(\b(anxi\w*|stress\w*|worr\w*|panic\w*|nervous\w*)\b)");
    add("Stoicism", "Mindfulness & Inner Peace", "stoic", R"(\b(stoic\w*|seneca|epictetus|marcus aurelius)\b)");
    add("Meditation", "Mindfulness & Inner Peace", "meditat", R"(\b(meditat\w*|mantras?|breath\w*)\b)");
    add("Christian Living", "Spirituality & Purpose", "christian|bible|jesus|church|gospel",
        R"(\b(jesus|christ|bible|scriptures?|churches|church|gospel)\b)");
    add("Cooking & Recipes", "Cooking, Fitness, & Lifestyle", "cook|recipe|baking",
        R"(\b(recipes?|cook\w*|ingredients?|tablespoons?|teaspoons?|bak(e|ing)|oven)\b)");
    add("Fitness & Exercise", "Cooking, Fitness, & Lifestyle",
        "fitness|exercise|weight training|bodybuilding|running|strength training",
        R"(\b(workouts?|exercis\w*|fitness|reps|squats?|running|muscles?|strength training)\b)");
    add("Home & Organizing", "Cooking, Fitness, & Lifestyle",
        "declutter|house cleaning|home organiz|storage in the home|minimalis|tidying",
        R"(\b(declutter\w*|tidy\w*|clutter\w*|minimalis\w*|closets?|belongings)\b)");
    add("Writing", "Creativity & Inspiration", R"(authorship|creative writing|\bwriting\b)",
        R"(\b(writ(e|ing|ers?)|drafts?|manuscripts?|editors?|publishers?)\b)");
    return r;
  }();
  return rules;
}

const Pattern& fictionPattern() {
  static const Pattern p(R"(\bfiction\b|\bnovels?\b)");
  return p;
}
// Needed beside the fiction pattern because the hyphen in "non-fiction" is a word boundary, so
// \bfiction\b matches inside it.
const Pattern& nonFictionPattern() {
  static const Pattern p("non-?fiction");
  return p;
}

// The bar keeps phrases from forming across two subjects: "deep" and "work" become "deep | work",
// which the pattern "deep work" does not match.
std::string joinSubjects(const std::vector<std::string>& subjects) {
  std::string out;
  for (size_t i = 0; i < subjects.size(); ++i) {
    if (i) out += " | ";
    out += subjects[i];
  }
  return out;
}

bool isBlank(std::string_view text) { return trimSpace(text).empty(); }

// The lower-cased description, a line break and the sample, with its word count: what the text rules read.
struct Body {
  std::string text;
  int words = 0;
};

Body makeBody(std::string_view description, std::string_view sample) {
  Body body;
  body.text = lowerCase(description);
  // Keeps the last word of the description and the first of the sample from running together,
  // which would spoil both the word count and the whole-word matches.
  body.text += '\n';
  body.text += lowerCase(sample);
  body.words = countWords(body.text);
  return body;
}

// Picks the best of scored names (highest first, ties in list order) when it clears both bars.
std::optional<std::string> best(std::vector<std::pair<std::string, double>> scores, double minimum, double ratio) {
  if (scores.empty()) return std::nullopt;
  // A stable sort keeps equal scores in the order given, so table order settles ties.
  std::stable_sort(scores.begin(), scores.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  double top = scores[0].second;
  // A lone score is compared with zero, which leaves only the minimum to clear.
  double second = scores.size() > 1 ? scores[1].second : 0;
  if (top >= minimum && top >= ratio * second) return scores[0].first;
  return std::nullopt;
}

using Scores = std::vector<std::pair<std::string, double>>;

// Every built-in genre's text score, in list order.
Scores textScores(const std::string& lowerTitle, const Body& body) {
  Scores scores;
  for (const auto& rule : textRules()) {
    // Hits per thousand words plus five points per title hit: 3 hits in 600 words score 5, and one
    // hit in the title makes it 10. The max guards against dividing by zero for an empty body.
    double score = rule.pattern.count(body.text) * 1000.0 / std::max(body.words, 1) + rule.pattern.count(lowerTitle) * 5.0;
    scores.emplace_back(rule.genre, score);
  }
  return scores;
}

// Scores of 4 and 3 show the difference: the strict pass needs 1.5 × 3 = 4.5 and gives no answer,
// while the relaxed one needs 1.2 × 3 = 3.6 and accepts the leader.
std::optional<std::string> passOf(const Scores& scores, TextPass pass) {
  return pass == TextPass::Strict ? best(scores, 3, 1.5) : best(scores, 2, 1.2);
}

// The word minimum applies to description and sample together. Below it there is no answer, even
// if the title alone would score.
std::optional<std::string> textGenreOf(const std::string& lowerTitle, const Body& body, TextPass pass) {
  if (body.words < kMinimumWords) return std::nullopt;
  return passOf(textScores(lowerTitle, body), pass);
}

// Looks for a sub-genre among the rules of one parent, first by subjects and title, then by
// counting words in the text. An unknown parent, or one without rules, gives nullopt, and the
// caller keeps the broader genre.
std::optional<std::string> subGenreOf(std::string_view parent, const std::vector<std::string>& subjects,
                                      std::string_view title, const Body& body) {
  std::vector<const SubGenreRule*> candidates;
  for (const auto& rule : subGenreRules()) {
    if (rule.names.parent == parent) candidates.push_back(&rule);
  }
  if (candidates.empty()) return std::nullopt;

  std::string evidence = joinSubjects(subjects);
  evidence += " | ";
  evidence += title;
  evidence = lowerCase(evidence);
  std::vector<const SubGenreRule*> subjectMatches;
  for (const auto* rule : candidates) {
    if (rule->subject.matches(evidence)) subjectMatches.push_back(rule);
  }
  // A single match on subjects or title settles it without consulting the text.
  if (subjectMatches.size() == 1) return subjectMatches[0]->names.name;

  // With too little text to compare several matches, table order decides: "Leadership for
  // startups" matches both Leadership and Entrepreneurship and becomes Leadership, which is listed
  // first.
  if (body.words < kMinimumWords) {
    if (subjectMatches.empty()) return std::nullopt;
    return subjectMatches[0]->names.name;
  }
  const auto& pool = subjectMatches.empty() ? candidates : subjectMatches;
  // With subject matches, the bars of -1 and 0 below are cleared by every score, so even all-zero
  // counts return the first match. Without them, 3 and 2 hits per thousand words pass, since 3 is
  // at least 2 and at least 1.3 × 2 = 2.6.
  std::vector<std::pair<std::string, double>> scores;
  for (const auto* rule : pool) {
    scores.emplace_back(rule->names.name, rule->text.count(body.text) * 1000.0 / std::max(body.words, 1));
  }
  // With subject evidence the best of the matches wins outright; text alone must clear the bars.
  return subjectMatches.empty() ? best(scores, 2, 1.3) : best(scores, -1, 0);
}

}  // namespace

const std::vector<std::string>& builtInGenres() {
  static const std::vector<std::string> genres(std::begin(kGenreNames), std::end(kGenreNames));
  return genres;
}

// An exact, case-sensitive comparison, unlike subGenreParent, which ignores case and surrounding
// space.
bool isBuiltInGenre(std::string_view genre) {
  const auto& genres = builtInGenres();
  return std::find(genres.begin(), genres.end(), genre) != genres.end();
}

// Built from the rule table, so names and parents are written down in one place and keep the
// table's order.
const std::vector<SubGenre>& subGenres() {
  static const std::vector<SubGenre> list = [] {
    std::vector<SubGenre> out;
    for (const auto& rule : subGenreRules()) out.push_back(rule.names);
    return out;
  }();
  return list;
}

// Accepts loosely typed names: " sleep " gives "Health & Wellness". Names that are not sub-genres,
// the built-in genres among them, give nullopt.
std::optional<std::string> subGenreParent(std::string_view genre) {
  std::string lower = lowerCase(trimSpace(genre));
  for (const auto& sub : subGenres()) {
    if (lowerCase(sub.name) == lower) return sub.parent;
  }
  return std::nullopt;
}

// Returns the genre of the first rule whose conditions all hold, however many later rules would
// match as well. The text may be in any case; blank text gives nullopt.
std::optional<std::string> keywordGenre(std::string_view text) {
  std::string lower = lowerCase(text);
  if (isBlank(lower)) return std::nullopt;
  for (const auto& rule : keywordRules()) {
    if (!rule.pattern.matches(lower)) continue;
    if (rule.also && !rule.also->matches(lower)) continue;
    if (rule.unless && rule.unless->matches(lower)) continue;
    return rule.genre;
  }
  return std::nullopt;
}

namespace {

// Expects lower-cased, joined subjects. One non-fiction marker anywhere outweighs the rest, so
// "Fiction" together with "Nonfiction" does not count as fiction.
bool subjectsAreFiction(const std::string& lowerJoined) {
  return fictionPattern().matches(lowerJoined) && !nonFictionPattern().matches(lowerJoined);
}

// Takes text that is already joined and lower-cased, so subjectGenre can reuse what it has
// prepared.
std::optional<std::string> generalGenreOf(const std::string& lowerJoined) {
  if (isBlank(lowerJoined)) return std::nullopt;
  bool fiction = subjectsAreFiction(lowerJoined);
  for (const auto& rule : generalRules()) {
    if (rule.fictionOnly && !fiction) continue;
    if (rule.pattern.matches(lowerJoined)) return rule.genre;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> generalGenre(const std::vector<std::string>& subjects) {
  return generalGenreOf(lowerCase(joinSubjects(subjects)));
}

std::optional<std::string> subjectGenre(const std::vector<std::string>& subjects) {
  std::string joined = lowerCase(joinSubjects(subjects));
  if (isBlank(joined)) return std::nullopt;
  // Fiction is settled before the keyword rules see it: "Fiction" with "Money" is a novel and
  // stays Fiction, where the keywords would have said Financial Advice.
  if (subjectsAreFiction(joined)) return generalGenreOf(joined);
  if (auto genre = keywordGenre(joined)) return genre;
  return generalGenreOf(joined);
}

namespace {

// Lower-cased, every run of characters other than a–z, 0–9 and "&" turned into one space.
std::string normaliseForShelves(std::string_view text) {
  std::string lower = lowerCase(text);
  std::string out;
  // Remembers a run of separators until the next kept character or the end. "Sci-Fi & More!"
  // becomes "sci fi & more ", and a run at the very start also leaves one space.
  bool gap = false;
  for (char c : lower) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '&') {
      if (gap) out += ' ';
      gap = false;
      out += c;
    } else {
      gap = true;
    }
  }
  if (gap) out += ' ';
  return out;
}

}  // namespace

// Finds the first shelf name, in the order given, that occurs in the text as whole words, and
// returns it in its own spelling rather than the normalised one.
std::optional<std::string> shelfMatch(std::string_view text, const std::vector<std::string>& shelfNames) {
  // The leading gap of the text became one space already; the spaces added at each end make every word
  // stand between two spaces.
  std::string normalised = normaliseForShelves(text);
  std::string haystack = " " + normalised + " ";
  for (const auto& name : shelfNames) {
    // Trimmed because normalising may leave a space at either end, and the search adds its own.
    std::string needle = trimSpace(normaliseForShelves(name));
    // A name made only of punctuation would match any double space; it names nothing.
    if (needle.empty()) continue;
    // The surrounding spaces enforce whole words: a shelf named "Art" is found in "Modern art" but
    // not in "Party games".
    if (haystack.find(" " + needle + " ") != std::string::npos) return name;
  }
  return std::nullopt;
}

std::optional<std::string> textGenre(std::string_view title, std::string_view description, std::string_view sample,
                                     TextPass pass) {
  return textGenreOf(lowerCase(title), makeBody(description, sample), pass);
}

// Derives a genre from an author's books, one subject list per book. Only the keyword rules are
// used, so general genres such as Fantasy are not counted, and books without a keyword genre do
// not weigh against the result.
std::optional<std::string> authorGenre(const std::vector<std::vector<std::string>>& subjectLists) {
  std::vector<std::pair<std::string, int>> counts;  // in the order first seen
  int classified = 0;
  for (const auto& list : subjectLists) {
    auto genre = keywordGenre(joinSubjects(list));
    if (!genre) continue;
    ++classified;
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == *genre; });
    if (it == counts.end()) {
      counts.emplace_back(*genre, 1);
    } else {
      ++it->second;
    }
  }
  const std::pair<std::string, int>* top = nullptr;
  for (const auto& c : counts) {
    if (!top || c.second > top->second) top = &c;
  }
  // Needs at least two books and more than half of the classified ones: 2 of 3 passes since 4 > 3,
  // 2 of 4 fails, and a single classified book is not enough. A tie for first place therefore
  // never wins.
  if (top && top->second >= 2 && top->second * 2 > classified) return top->first;
  return std::nullopt;
}

std::optional<std::string> subGenreFor(std::string_view parent, const std::vector<std::string>& subjects,
                                       std::string_view title, std::string_view description,
                                       std::string_view sample) {
  return subGenreOf(parent, subjects, title, makeBody(description, sample));
}

Classification classifyBook(const BookFacts& facts, const ClassifyOptions& options) {
  Body body = makeBody(facts.description, facts.sampleText);
  std::string lowerTitle = lowerCase(facts.title);
  // Filled only when a lookup's subjects produced a genre through the rules; a lookup that matched
  // a reader's shelf leaves it empty.
  std::vector<std::string> foundSubjects;  // from the catalogue, for the sub-genre
  // The strict and the relaxed pass read the same scores; they are counted once, when first needed.
  std::optional<Scores> scores;
  // Leaves scores unset for a short body, so the counting is skipped entirely. Otherwise the
  // strict pass fills them and the relaxed pass judges the same numbers by lower bars.
  auto textStep = [&](TextPass pass) -> std::optional<std::string> {
    if (body.words < kMinimumWords) return std::nullopt;
    if (!scores) scores = textScores(lowerTitle, body);
    return passOf(*scores, pass);
  };

  // Returns the genre with the name of the step that found it. The order is the policy: local
  // evidence comes before any lookup, so moving a step changes both the results and how often the
  // catalogue is asked.
  auto decide = [&]() -> std::pair<std::string, std::string> {
    std::string subjectsAndTitle = joinSubjects(facts.subjects) + " | " + facts.title;
    // The reader's own shelf names come first and are sought in the title as well as the subjects,
    // so they override every built-in rule.
    if (auto g = shelfMatch(subjectsAndTitle, options.shelfNames)) return {*g, "reader's shelf"};
    if (auto g = subjectGenre(facts.subjects)) return {*g, "subjects"};
    if (auto g = keywordGenre(facts.title)) return {*g, "title"};
    if (auto g = textStep(TextPass::Strict)) return {*g, "text"};

    // An unset callback means lookups are off. A blank title is not looked up.
    if (options.lookups.bookSubjects && !isBlank(facts.title)) {
      auto subjects = options.lookups.bookSubjects(facts.title, facts.author);
      // No result and an empty result are treated alike: both go on to the author lookup.
      if (subjects && !subjects->empty()) {
        // Only the new subjects are searched for shelf names, as the title was already tried in
        // the first step.
        if (auto g = shelfMatch(joinSubjects(*subjects), options.shelfNames)) return {*g, "book lookup"};
        if (auto g = subjectGenre(*subjects)) {
          foundSubjects = *subjects;
          return {*g, "book lookup"};
        }
      }
    }
    if (options.lookups.authorBooks && !isBlank(facts.author)) {
      auto lists = options.lookups.authorBooks(facts.author);
      if (lists && !lists->empty()) {
        if (auto g = authorGenre(*lists)) {
          // Subjects of all the author's books are kept, including books that pointed to another
          // genre, so the sub-genre stage sees the whole collection.
          for (const auto& list : *lists) foundSubjects.insert(foundSubjects.end(), list.begin(), list.end());
          return {*g, "author lookup"};
        }
      }
    }
    // The weaker text bars apply only after the lookups found nothing, so a catalogue answer beats
    // a narrow lead in the text.
    if (auto g = textStep(TextPass::Relaxed)) return {*g, "relaxed text"};
    return {kUncategorized, "none"};
  };

  auto [base, step] = decide();
  Classification result{base, base, step};
  // Sub-genres exist only under built-in genres. For a general genre such as Fantasy, or a
  // reader's shelf with a name of its own, genre and baseGenre stay equal.
  if (isBuiltInGenre(base)) {
    // Works on a copy because facts is const. The book's own subjects and the looked-up ones are
    // weighed together, and step still names what decided the base genre.
    std::vector<std::string> subjects = facts.subjects;
    subjects.insert(subjects.end(), foundSubjects.begin(), foundSubjects.end());
    if (auto sub = subGenreOf(base, subjects, facts.title, body)) result.genre = *sub;
  }
  return result;
}

}  // namespace tomelin::library
