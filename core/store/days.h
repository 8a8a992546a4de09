// Local days (YYYY-MM-DD in the reader's zone) and ISO 8601 UTC timestamps.
// Day arithmetic reads a day's text as a UTC calendar date, so it never meets a daylight-saving change.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/store/clock.h"

namespace tomelin::store {

constexpr int64_t kDayMs = 86'400'000;

// "2026-12-15T02:44:20.123Z" for an instant.
std::string isoFromMs(int64_t utcMs);
std::string nowIso(const Clock& clock);
// An ISO 8601 date or date-time (a date alone is UTC midnight; a time without offset is local time).
std::optional<int64_t> parseIso(const std::string& text, const TimeZone& zone);
// Null for a missing, empty or unparsable value; otherwise the instant as ISO text.
std::optional<std::string> toIsoOrNull(const std::optional<std::string>& value, const TimeZone& zone);

std::string localDay(const Clock& clock);
std::string localDay(const TimeZone& zone, int64_t utcMs);
int64_t dayToUtcMs(const std::string& day);
std::string utcMsToDay(int64_t utcMs);
std::string addDays(const std::string& day, int64_t n);
int64_t daysBetween(const std::string& a, const std::string& b);
std::string weekStart(const std::string& day);  // the Monday of the day's week
std::string monthStart(const std::string& day);
std::vector<std::string> dayRange(const std::string& a, const std::string& b);
int64_t dayCount(const std::string& startIso, const std::string& endIso, const TimeZone& zone);
std::string dayNoonIso(const std::string& day, const TimeZone& zone);

}  // namespace tomelin::store
