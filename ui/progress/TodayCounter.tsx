// The reader's "Today <pages>/<goal>", highlighted with a check mark once the goal is met. Only shown when
// a daily goal exists.
import './progress.css'

export function TodayCounter({ pages, goal }: { pages: number | null; goal: number | null }) {
  if (goal === null || pages === null) return null
  const met = pages >= goal
  return (
    <span className={`today-counter${met ? ' met' : ''}`} title="Pages read today / your daily goal" data-testid="today-counter">
      {met ? '✓ ' : ''}Today {pages}/{goal}
    </span>
  )
}
