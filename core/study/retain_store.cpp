/*
 * Reads and writes learning settings, presets and book notes as text values in the settings table,
 * and passes quiz time on to the progress code. Configurations are layered when read: defaults,
 * then the shared text, then the book's own text. Presets are the built-in ones joined with a
 * stored list, and only the stored part is written back.
 */
#include "core/study/retain_store.h"

#include "core/library/formats/book_text.h"
#include "core/progress/stats.h"
#include "core/store/settings.h"

namespace tomelin::study {

namespace {

std::string configKey(const std::string& bookId) { return "retain_config:" + bookId; }

}  // namespace

// A missing value, or one other than "1", means off.
bool retainIsOn(store::StoreHandle& db) { return store::getSetting(db, "retain_pro").value_or("") == "1"; }

void setRetainOn(store::StoreHandle& db, bool on, const std::string& now) {
  store::putSetting(db, "retain_pro", on ? "1" : "0", now);
}

// The shared text must be parsed first, because it supplies the fallback for the book's own. An
// empty book id gives the shared settings alone.
RetainConfigs loadRetainConfigs(store::StoreHandle& db, const std::string& bookId) {
  RetainConfigs c;
  if (auto shared = store::getSetting(db, "retain_config")) c.shared = parseRetainConfigText(*shared, RetainConfig{});
  // Blank text counts as no own settings, which is how the "" written by saveBookConfig takes
  // effect.
  if (!bookId.empty())
    if (auto own = store::getSetting(db, configKey(bookId)); own && !library::trimText(*own).empty())
      c.own = parseRetainConfigText(*own, c.shared);
  return c;
}

void saveSharedConfig(store::StoreHandle& db, const RetainConfig& config, const std::string& now) {
  store::putSetting(db, "retain_config", retainConfigToJson(config).dump(), now);
}

void saveBookConfig(store::StoreHandle& db, const std::string& bookId, const std::optional<RetainConfig>& config,
                    const std::string& now) {
  store::putSetting(db, configKey(bookId), config ? retainConfigToJson(*config).dump() : "", now);
}

std::vector<RetainPreset> loadPresets(store::StoreHandle& db) {
  std::vector<RetainPreset> out = builtInPresets();
  Json stored = store::getJsonSetting(db, "retain_presets");
  if (!stored.is_array()) return out;
  for (const auto& p : stored) {
    if (!p.is_object() || !p.contains("id") || !p["id"].is_string() || !p.contains("name") || !p["name"].is_string())
      continue;
    RetainPreset preset;
    preset.id = p["id"];
    preset.name = p["name"];
    preset.description = p.contains("description") && p["description"].is_string() ? p["description"].get<std::string>() : "";
    // A preset without "config" is still kept; its null value is parsed over the defaults.
    preset.config = parseRetainConfig(p.value("config", Json()), RetainConfig{});
    out.push_back(preset);
  }
  return out;
}

// Callers may pass the full list from loadPresets. Built-in entries are filtered out, or they
// would appear twice at the next load.
void saveOwnPresets(store::StoreHandle& db, const std::vector<RetainPreset>& presets, const std::string& now) {
  Json list = Json::array();
  for (const auto& p : presets)
    if (!p.builtIn) list.push_back({{"id", p.id}, {"name", p.name}, {"description", p.description}, {"config", retainConfigToJson(p.config)}});
  store::putSetting(db, "retain_presets", list.dump(), now);
}

Json presetToJson(const RetainPreset& p) {
  return {{"id", p.id}, {"name", p.name}, {"description", p.description}, {"config", retainConfigToJson(p.config)}, {"builtIn", p.builtIn}};
}

std::string appendBookNote(store::StoreHandle& db, const std::string& bookId, const std::string& text, const std::string& now) {
  std::string key = "book_note:" + bookId;
  std::string old = store::getSetting(db, key).value_or("");
  size_t end = old.find_last_not_of(" \t\r\n\f\v");
  // When nothing but white space is found, npos must become length 0, so the new text starts the
  // notes without a blank line before it.
  old.resize(end == std::string::npos ? 0 : end + 1);
  std::string notes = old.empty() ? text : old + "\n\n" + text;
  store::putSetting(db, key, notes, now);
  return notes;
}

bool recordQuizTime(store::StoreHandle& db, const std::string& deviceId, const std::string& today, double seconds,
                    const std::string& now) {
  // Written as a negated comparison so that NaN is refused too.
  if (!(seconds >= kMinQuizSeconds)) return false;
  progress::recordRetainTime(db, deviceId, today, seconds, now);
  return true;
}

}  // namespace tomelin::study
