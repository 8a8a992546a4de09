// How the progress screens write numbers, durations and dates. Pure functions, so they read without React.

/** "1 day", "2 days": counted words take an "s" unless the count is 1. */
export function plural(n: number, word: string, many = `${word}s`): string {
  return `${n} ${n === 1 ? word : many}`
}

/** Durations from the rounded number of seconds: 42s, 7m, 1h 05m (negative values count as 0). */
export function formatDuration(seconds: number): string {
  const s = Math.max(0, Math.round(Number.isFinite(seconds) ? seconds : 0))
  if (s < 60) return `${s}s`
  if (s < 3600) return `${Math.floor(s / 60)}m`
  const h = Math.floor(s / 3600)
  const m = Math.floor((s % 3600) / 60)
  return `${h}h ${String(m).padStart(2, '0')}m`
}

/** Pace numbers: rounded from 10 on, else one decimal without a trailing ".0". */
export function formatPace(n: number): string {
  if (n >= 10) return String(Math.round(n))
  return String(Math.round(n * 10) / 10)
}

// A local day's text read as a calendar date (noon UTC keeps every zone on the same day).
function dayDate(day: string): Date {
  return new Date(`${day}T12:00:00Z`)
}

/** "Mar 12" in the reader's locale. */
export function shortDate(day: string): string {
  return dayDate(day).toLocaleDateString(undefined, { month: 'short', day: 'numeric', timeZone: 'UTC' })
}

/** "Thu, Mar 12". */
export function weekdayDate(day: string): string {
  const d = dayDate(day)
  const weekday = d.toLocaleDateString(undefined, { weekday: 'short', timeZone: 'UTC' })
  return `${weekday}, ${shortDate(day)}`
}

/** "Thu, Mar 12, 2026". */
export function weekdayDateYear(day: string): string {
  return dayDate(day).toLocaleDateString(undefined, {
    weekday: 'short',
    month: 'short',
    day: 'numeric',
    year: 'numeric',
    timeZone: 'UTC',
  })
}

/** "Mar 12", with the year when it is not this year's. */
export function finishDate(day: string, today: string): string {
  if (day.slice(0, 4) === today.slice(0, 4)) return shortDate(day)
  return dayDate(day).toLocaleDateString(undefined, { month: 'short', day: 'numeric', year: 'numeric', timeZone: 'UTC' })
}

/** The short month name of a day ("Mar"). */
export function shortMonth(day: string): string {
  return dayDate(day).toLocaleDateString(undefined, { month: 'short', timeZone: 'UTC' })
}
