/*
 * Checks the chunking and normalising functions against expected text, word maps and cut points.
 * Two helpers split a sentence at white space and normalise it, so the first table can pair plain
 * input with the text to be spoken. The later tests look at the word map, at how single words are
 * classed and at where chunks close.
 */
#include "core/voice/text_chunks.h"

#include <sstream>

#include <gtest/gtest.h>

namespace tomelin::voice {
namespace {

std::vector<std::string> wordsOf(const std::string& text) {
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

std::string normalised(const std::string& text) { return normaliseWords(wordsOf(text)).text; }

// Each row runs through all the steps, so a change to one step can break rows meant for another.
// The input is printed when a row fails.
TEST(TextChunks, NormalisesWhatTheVoiceIsGiven) {
  struct Case {
    const char* words;
    const char* spoken;
  };
  // Several rows are near misses that must stay as they are: "mom hum oh" beside the
  // interjections, "F. B. I." beside "F B I", and "and T HE end", where the capital does not
  // follow a sentence end.
  const Case cases[] = {
      // interjections, with an initial capital kept
      {"Mmm, hmm.", "Hmm, hmm."},
      {"Uhhh... mm-hmm", "Uh, uh-hmm"},
      {"Ummm, Ahh! oooh Awww eww Shh sh brrr grrr pfft", "Um, Ah! ooh Aw ew Shush shush burr gurr puh"},
      {"mom hum oh", "mom hum oh"},
      // spelled-out capitals and drop capitals
      {"F B I agents", "FBI agents"},
      {"the U S A.", "the USA."},
      {"F. B. I. agents", "F. B. I. agents"},
      {"T HE night", "THE night"},
      {"Over. T HE end", "Over. THE end"},
      {"A DOG barked", "A DOG barked"},
      {"and T HE end", "and T HE end"},
      // ellipses and dashes as pauses
      {"Wait... what?", "Wait, what?"},
      {"Wait . . . what?", "Wait, what?"},
      {"So… then", "So, then"},
      {"yes - no", "yes, no"},
      {"yes — no — maybe", "yes, no, maybe"},
      {"well-known twenty-one", "well-known twenty-one"},
      {"- Hello", "Hello"},
      // lone marks, runs of marks, spacing
      {"* * *", ""},
      {"Hello , world", "Hello world"},
      {"Hi,; there", "Hi, there"},
      {"Stop,. Go", "Stop. Go"},
      {"... hello", "hello"},
      // abbreviations and numbers are left for the voice to say
      {"Mr. Smith met Dr. Jones, e.g. today.", "Mr. Smith met Dr. Jones, e.g. today."},
      {"It cost $1,234.50 in 1999; 3.14 is pi.", "It cost $1,234.50 in 1999; 3.14 is pi."},
      // quotes stay with their words
      {"“Stop!” she said. \"Now...\"", "“Stop!” she said. \"Now,\""},
      {"(see above)", "(see above)"},
      // other scripts
      {"Привет… мир", "Привет, мир"},
      {"Ça va? — Oui", "Ça va?, Oui"},
      {"東京 は 大きい 。", "東京 は 大きい"},
      {"नमस्ते दुनिया", "नमस्ते दुनिया"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalised(c.words), c.spoken) << c.words;
}

TEST(TextChunks, MapsEveryWordToTheWordThatSpeaksIt) {
  auto n = normaliseWords(wordsOf("F B I agents * ran — fast"));
  EXPECT_EQ(n.text, "FBI agents ran, fast");
  // The lone "*" gives -1. The dash becomes the comma after "ran", so the words at index 5 and 6
  // both map to 2.
  EXPECT_EQ(n.spoken, (std::vector<int>{0, 0, 0, 1, -1, 2, 2, 3}));
  EXPECT_TRUE(normaliseWords(wordsOf("* * *")).spoken == (std::vector<int>{-1, -1, -1}));
}

TEST(TextChunks, TellsSentenceEndsPausesAndEllipses) {
  struct Case {
    const char* word;
    bool sentence, pause, ellipsis;
  };
  // An ellipsis is a pause and not a sentence end. "I." does end a sentence because "I" is exempt
  // from the initials rule, and "fin?»" does not because "»" is not among the closing marks.
  const Case cases[] = {
      {"end.", true, false, false},       {"end!”", true, false, false},     {"end?)", true, false, false},
      {"end...", false, true, true},      {"end…’", false, true, true},      {"…", false, true, true},
      {"“...", false, true, true},        {"so,", false, true, false},       {"so;", false, true, false},
      {"so:", false, true, false},        {"so—", false, true, false},       {"so–”", false, true, false},
      {"word", false, false, false},      {"Mr.", false, false, false},      {"e.g.", false, false, false},
      {"J.", false, false, false},        {"I.", true, false, false},        {"3.", true, false, false},
      {"конец.", true, false, false},     {"fin?»", false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(endsSentence(c.word), c.sentence) << c.word;
    EXPECT_EQ(endsWithPause(c.word), c.pause) << c.word;
    EXPECT_EQ(endsWithEllipsis(c.word), c.ellipsis) << c.word;
  }
}

TEST(TextChunks, CutsAtSentencesPausesAndFortyWords) {
  // With no marks at all, the first chunk closes at the 40-word limit and the 20 words left form
  // the second.
  std::vector<std::string> sixty(60, "word");
  auto chunks = chunkWords(sixty);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].start, 0u);
  EXPECT_EQ(chunks[0].end, 40u);
  EXPECT_EQ(chunks[1].end, 60u);

  // A pause mark closes a chunk only once it holds 20 words.
  std::vector<std::string> pauses(30, "word");
  // Index 5 is the sixth word, too early to close; index 24 is the 25th, so the first chunk ends
  // at 25.
  pauses[5] = "early,";
  pauses[24] = "late;";
  chunks = chunkWords(pauses);
  ASSERT_EQ(chunks.size(), 2u);
  EXPECT_EQ(chunks[0].end, 25u);

  // Starting at 1 skips "One.". "Dr." does not close a chunk, the quote after "Three." does not
  // hide its period, and "Four..." runs on to the end of the list. The spoken indices of the last
  // chunk start again at 0.
  chunks = chunkWords(wordsOf("One. Two! Dr. Who? “Three.” Four... five"), 1);
  ASSERT_EQ(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].text, "Two!");
  EXPECT_EQ(chunks[1].text, "Dr. Who?");
  EXPECT_EQ(chunks[2].text, "“Three.”");
  EXPECT_EQ(chunks[3].text, "Four, five");
  EXPECT_EQ(chunks[3].spoken, (std::vector<int>{0, 1}));

  // A chunk with nothing to say is still returned, with empty text, so its words stay covered.
  chunks = chunkWords(wordsOf("* * *"));
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].text, "");
  EXPECT_TRUE(chunkWords({}).empty());
  EXPECT_TRUE(chunkWords(wordsOf("a b"), 5).empty());
}

}  // namespace
}  // namespace tomelin::voice
