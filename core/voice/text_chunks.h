// What the voice is given to say: a page's words cut into chunks (a sentence, or at most 40 words) and
// each chunk's text normalised for speaking (drop capitals and spelled-out capitals joined, interjections
// spelled the way a voice says them, ellipses and lone dashes as pauses, stray marks dropped).
// Nothing here speaks; the engine in voice_engine.h does.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tomelin::voice {

// The closing marks after a word's last letter are straight or curly closing quotes and apostrophes and
// closing round or square brackets.
bool endsWithEllipsis(const std::string& word);
// Ends with ".", "!" or "?" (closing marks allowed after), is not an ellipsis, and is not a common
// abbreviation ("Mr.", "Dr.", "e.g.") or a single capital's initial ("J.") that a sentence goes on after.
bool endsSentence(const std::string& word);
// An ellipsis, or ends with ",", ";", ":", "—" or "–" (closing marks allowed after).
bool endsWithPause(const std::string& word);

struct NormalisedText {
  std::string text;  // what the voice receives; empty when nothing speakable is left
  // For each given word, the index of the word of `text` (split at spaces) that speaks it, or -1 when
  // the word is not spoken (a lone mark). Joined words ("F B I" → "FBI") share one index.
  std::vector<int> spoken;
};

NormalisedText normaliseWords(const std::vector<std::string>& words);

struct Chunk {
  size_t start = 0;  // first word index
  size_t end = 0;    // one past the last word index
  std::string text;  // normalised; may be empty (played as silence)
  std::vector<int> spoken;  // as NormalisedText::spoken, for words start..end
};

inline constexpr size_t kChunkMaxWords = 40;
inline constexpr size_t kChunkPauseMinWords = 20;

// Chunks of the words from `from` on: a chunk closes after a word that ends a sentence, at 40 words, or
// from 20 words on after a word that ends with a pause mark.
std::vector<Chunk> chunkWords(const std::vector<std::string>& words, size_t from = 0);

}  // namespace tomelin::voice
