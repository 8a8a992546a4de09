// What Daroru Vuv keeps in the settings table: the on/off switch, the shared and per-book learning
// settings, the reader's own presets, notes appended to a book, and the time spent in quizzes.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/store/store.h"
#include "core/study/retain.h"

namespace tomelin::study {

inline constexpr double kMinQuizSeconds = 3;  // shorter quizzes are not counted as time

struct RetainConfigs {
  RetainConfig shared;
  std::optional<RetainConfig> own;  // the book's own, when it has one
  const RetainConfig& inForce() const { return own ? *own : shared; }
};

bool retainIsOn(store::StoreHandle& db);
void setRetainOn(store::StoreHandle& db, bool on, const std::string& now);

// The shared settings read over the defaults, and the book's own read over the shared ones.
RetainConfigs loadRetainConfigs(store::StoreHandle& db, const std::string& bookId);
void saveSharedConfig(store::StoreHandle& db, const RetainConfig& config, const std::string& now);
// None stores "": the book uses the shared settings again.
void saveBookConfig(store::StoreHandle& db, const std::string& bookId, const std::optional<RetainConfig>& config,
                    const std::string& now);

// The built-in presets first, then the reader's own (malformed entries skipped).
std::vector<RetainPreset> loadPresets(store::StoreHandle& db);
// Only the reader's own presets are stored.
void saveOwnPresets(store::StoreHandle& db, const std::vector<RetainPreset>& presets, const std::string& now);
Json presetToJson(const RetainPreset& preset);

// The notes become the old text without trailing white space, a blank line and the new text (just the new
// text when the notes are blank). Returns the new notes.
std::string appendBookNote(store::StoreHandle& db, const std::string& bookId, const std::string& text, const std::string& now);

// A quiz's seconds go to this device's Daroru Vuv time for today when there are at least 3.
bool recordQuizTime(store::StoreHandle& db, const std::string& deviceId, const std::string& today, double seconds,
                    const std::string& now);

}  // namespace tomelin::study
