// Indexes the program's own reads go through, beyond the versioned schema: made when the database is
// first opened in a process (a no-op when they exist). They are no part of the numbered migrations, so
// that any program that knows the schema can still open the file; one that drops them costs speed only.
#pragma once

#include "core/store/sql_service.h"

namespace tomelin::store {

// The UTC quarter hour of the day (0 to 95) of a page row's read_at, as SQL over pages_read.
inline constexpr const char* kReadAtQuarterSql =
    "(CAST(substr(read_at, 12, 2) AS INTEGER) * 4 + CAST(substr(read_at, 15, 2) AS INTEGER) / 15)";

// True, as SQL over pages_read, when read_at has the form this program writes ("2026-12-15T08:05:09.120Z")
// on a real day of the calendar, 29 February aside (rare enough to be read row by row). For these,
// comparing the texts compares the instants. Plain text functions only: an index cannot use date
// functions, which may read the clock.
inline constexpr const char* kReadAtCanonicalSql =
    "(read_at GLOB '[0-9][0-9][0-9][0-9]-[01][0-9]-[0-3][0-9]T[012][0-9]:[0-5][0-9]:[0-5][0-9].[0-9][0-9][0-9]Z' "
    "AND substr(read_at, 6, 2) BETWEEN '01' AND '12' AND substr(read_at, 12, 2) < '24' "
    "AND substr(read_at, 9, 2) BETWEEN '01' AND CASE substr(read_at, 6, 2) WHEN '02' THEN '28' WHEN '04' THEN '30' "
    "WHEN '06' THEN '30' WHEN '09' THEN '30' WHEN '11' THEN '30' ELSE '31' END)";

// Makes the indexes on the named database. A failure (a read-only file) leaves the reads slower, never wrong.
void ensureReadIndexes(SqlService& sql, const std::string& db);

}  // namespace tomelin::store
