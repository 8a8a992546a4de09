// Which account the local library belongs to, wiping it for another account, and the reset of the
// reading statistics, which reaches every device of the account through the setting stats_reset_at.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/store/clock.h"
#include "core/store/store.h"

namespace tomelin::sync {

enum class Binding { fresh, same, different };  // shown to the user interface as "new", "same", "different"
const char* bindingName(Binding binding);

Binding checkBinding(store::StoreHandle& db, const std::string& userId);
void bind(store::StoreHandle& db, const std::string& userId);
// Deletes every synced row, the sync bookkeeping and every setting but device_id; answers the stored paths
// of the removed books (read before deleting) so the caller can remove the files.
std::vector<std::string> wipeLocalLibrary(store::StoreHandle& db);

std::optional<std::string> syncState(store::StoreHandle& db, const std::string& key);
void setSyncState(store::StoreHandle& db, const std::string& key, const std::string& value);

// The time of the latest statistics reset (the setting stats_reset_at, normalised), or none.
std::optional<std::string> statsResetAt(store::StoreHandle& db, const store::TimeZone& zone);

// The reset the reader asks for on this device, at time `now`.
void resetStatistics(store::StoreHandle& db, const std::string& now);

// Applies a reset made elsewhere, once: removes what was read before `resetAt`; true when it did.
bool applyResetOnce(store::StoreHandle& db, const std::string& resetAt, const std::string& now);

}  // namespace tomelin::sync
