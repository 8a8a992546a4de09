// The reader footer's countdown: an hourglass and the seconds left, then a check mark and "will count".
import './progress.css'

export function ReadingCountdown({ remainingMs }: { remainingMs: number | null }) {
  if (remainingMs === null) return null
  const seconds = Math.ceil(remainingMs / 1000)
  return (
    <span
      className={`reading-countdown${seconds > 0 ? '' : ' ready'}`}
      title="A page counts once you have stayed on it for 15 seconds and then turn the page"
      data-testid="reading-countdown"
    >
      {seconds > 0 ? `⏳ ${seconds}s` : '✓ will count'}
    </span>
  )
}
