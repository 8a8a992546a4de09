/*
 * Reads and writes the settings table, one text value per key. The boolean, JSON and device id
 * helpers are built on getSetting and putSetting, so a write of theirs raises the local change
 * signal too.
 */
#include "core/store/settings.h"

namespace tomelin::store {

std::optional<std::string> getSetting(StoreHandle& db, const std::string& key) {
  Rows rows = db.select("SELECT value FROM settings WHERE key = $1", {key});
  // A stored value that is not text reads as missing, as if there were no row.
  if (rows.empty() || !rows[0]["value"].is_string()) return std::nullopt;
  return rows[0]["value"].get<std::string>();
}

void putSetting(StoreHandle& db, const std::string& key, const std::string& value, const std::string& now) {
  db.execute(
      "INSERT INTO settings (key, value, updated_at) VALUES ($1, $2, $3) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      {key, value, now});
}

bool settingIsOn(const std::optional<std::string>& value) { return !value || *value != "0"; }

bool getBoolSetting(StoreHandle& db, const std::string& key) { return settingIsOn(getSetting(db, key)); }

void putBoolSetting(StoreHandle& db, const std::string& key, bool on, const std::string& now) {
  putSetting(db, key, on ? "1" : "0", now);
}

Json getJsonSetting(StoreHandle& db, const std::string& key) {
  auto value = getSetting(db, key);
  if (!value) return nullptr;
  // The false turns parse exceptions off, so broken text comes back as a discarded value.
  Json parsed = Json::parse(*value, nullptr, false);
  return parsed.is_discarded() ? Json(nullptr) : parsed;
}

std::string ensureDeviceId(StoreHandle& db, const std::function<std::string()>& makeId, const std::string& now) {
  // An empty stored id counts as none and is replaced.
  if (auto id = getSetting(db, "device_id"); id && !id->empty()) return *id;
  std::string id = makeId();
  putSetting(db, "device_id", id, now);
  return id;
}

}  // namespace tomelin::store
