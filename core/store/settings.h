// The settings table: small key/value settings, the boolean rule, JSON values, and this device's id.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/store/store.h"

namespace tomelin::store {

std::optional<std::string> getSetting(StoreHandle& db, const std::string& key);
void putSetting(StoreHandle& db, const std::string& key, const std::string& value, const std::string& now);

// Boolean settings are on unless stored as exactly "0"; writing one stores "1" or "0".
bool settingIsOn(const std::optional<std::string>& value);
bool getBoolSetting(StoreHandle& db, const std::string& key);
void putBoolSetting(StoreHandle& db, const std::string& key, bool on, const std::string& now);

// A JSON setting; a missing or malformed value reads as empty (null).
Json getJsonSetting(StoreHandle& db, const std::string& key);

// The setting device_id, created once per database with makeId. Never synced.
std::string ensureDeviceId(StoreHandle& db, const std::function<std::string()>& makeId, const std::string& now);

}  // namespace tomelin::store
