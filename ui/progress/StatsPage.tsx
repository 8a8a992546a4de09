// The Stats screen: today's cards, pages per day, the summary table, the year, the books being read, and
// once their features exist focus time and Daroru Vuv time. The snapshot is loaded once when the screen
// opens.
import { useEffect, useState } from 'react'
import { errorText, onHostEvent } from '../bridge/host'
import { hasFeature } from '../shell/features'
import { FocusChart } from './FocusChart'
import { finishDate, formatDuration, formatPace, plural } from './format'
import { PagesChart } from './PagesChart'
import {
  FINISH_ESTIMATE_MIN_PAGES,
  loadBookPace,
  loadRetainTime,
  loadSnapshot,
  type BookPace,
  type RetainTime,
  type StatsSnapshot,
} from './stats'
import { YearHeatMap } from './YearHeatMap'
import './progress.css'

function TodayCard({ s }: { s: StatsSnapshot }) {
  const sub =
    s.goal === null ? 'Set a daily goal in Settings' : s.pagesToday >= s.goal ? '✓ Goal met' : `${s.goal - s.pagesToday} to go`
  const fill = s.goal ? Math.min(100, (s.pagesToday / s.goal) * 100) : 0
  return (
    <div className="stat-card" data-testid="card-today">
      <h3>Today</h3>
      <p className="stat-value">
        {s.pagesToday}
        {s.goal !== null && <span className="stat-of"> / {s.goal} pages</span>}
      </p>
      <p className="stat-sub">{sub}</p>
      {s.goal !== null && (
        <div className="stat-bar" role="progressbar" aria-valuenow={Math.round(fill)} aria-valuemin={0} aria-valuemax={100}>
          <div style={{ width: `${fill}%` }} />
        </div>
      )}
    </div>
  )
}

function SummaryTable({ s }: { s: StatsSnapshot }) {
  const rows: [string, string | null, number, number, number | null][] = [
    ['Today', null, s.totals.today, s.seconds.today, null],
    ['This week', 'Mon to today', s.totals.week, s.seconds.week, null],
    ['This month', null, s.totals.month, s.seconds.month, null],
    ['Last 7 days', null, s.totals.last7, s.seconds.last7, s.averages.last7],
    ['Last 30 days', null, s.totals.last30, s.seconds.last30, s.averages.last30],
    ['All time', null, s.totals.allTime, s.seconds.allTime, null],
  ]
  return (
    <section className="stats-section">
      <table className="summary-table">
        <thead>
          <tr>
            <th>Summary</th>
            <th>Pages</th>
            <th>Reading time</th>
            <th title="Pages a day; a newer reader is averaged over the days since their first page">Avg / day</th>
          </tr>
        </thead>
        <tbody>
          {rows.map(([label, note, pages, seconds, avg]) => (
            <tr key={label}>
              <td>
                {label}
                {note && <span className="row-note"> {note}</span>}
              </td>
              <td>{pages}</td>
              <td>{formatDuration(seconds)}</td>
              <td>{avg === null ? '–' : formatPace(avg)}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <p className="stats-foot">
        📚 {plural(s.finishedBooks, 'book')} finished · reading time counts only sessions of a minute or more
      </p>
    </section>
  )
}

function finishTip(b: BookPace): string {
  if (b.pagesRead < FINISH_ESTIMATE_MIN_PAGES) return "Shown once you've read 50 pages of this book"
  if (b.recentPace > 0) return `About ${formatPace(b.recentPace)} pages a day lately`
  return 'No reading in this book in the last two weeks'
}

function BooksSection({ books, today }: { books: BookPace[]; today: string }) {
  return (
    <section className="stats-section">
      <h2>📖 Books you’re reading</h2>
      <p className="stats-text">
        The finish date appears after {FINISH_ESTIMATE_MIN_PAGES} pages and assumes you keep your pace in that book from
        the last two weeks.
      </p>
      <table className="books-table">
        <thead>
          <tr>
            <th>Book</th>
            <th>Progress</th>
            <th>Pages / hour</th>
            <th>Est. finish</th>
          </tr>
        </thead>
        <tbody>
          {books.map((b) => (
            <tr key={b.bookId}>
              <td>
                <div className="book-title">{b.title}</div>
                <div className="book-author">{b.author}</div>
              </td>
              <td>
                {b.pagesRead}
                {b.totalPages !== null && ` / ${b.totalPages}`} pages
                {b.percent !== null && ` · ${b.percent}%`}
                {b.percent !== null && (
                  <div className="stat-bar small">
                    <div style={{ width: `${b.percent}%` }} />
                  </div>
                )}
              </td>
              <td>{b.pagesPerHour === null ? '–' : Math.round(b.pagesPerHour)}</td>
              <td title={finishTip(b)}>{b.estimatedFinish ? finishDate(b.estimatedFinish, today) : '–'}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </section>
  )
}

function FocusSection({ s }: { s: StatsSnapshot }) {
  const card = (name: string, cls: string, t: StatsSnapshot['focus']['hyper']) => (
    <div className={`stat-card focus-card ${cls}`}>
      <h3>{name}</h3>
      <p className="stat-value">{formatDuration(t.today)}</p>
      <p className="stat-sub">
        {formatDuration(t.week)} this week · {formatDuration(t.month)} this month · {formatDuration(t.allTime)} all time
      </p>
    </div>
  )
  return (
    <section className="stats-section">
      <h2>🍅 Focus time</h2>
      <p className="stats-text">
        From the Pomodoro timer in the reader. Hyperfocus = focus sessions, Scatterfocus = breaks, counted only while
        Tomelin is the active window.
      </p>
      <div className="stat-cards two">
        {card('Hyperfocus', 'rose', s.focus.hyper)}
        {card('Scatterfocus', 'emerald', s.focus.scatter)}
      </div>
      <FocusChart days={s.focus.days} scale={s.focusScale} />
    </section>
  )
}

function RetainSection({ t }: { t: RetainTime }) {
  return (
    <section className="stats-section">
      <h2>🧠 Daroru Vuv time</h2>
      <p className="stats-text">
        Time with a Daroru Vuv quiz open (including while its questions are being written), counted only while Tomelin is
        the active window. Your reading time pauses during it, so the two never overlap.
      </p>
      <p className="retain-figures">
        <strong>{formatDuration(t.today)}</strong> today · {formatDuration(t.week)} this week · {formatDuration(t.month)}{' '}
        this month · {formatDuration(t.allTime)} all time
      </p>
      {t.estimatedQuizzes > 0 && (
        <p className="stats-text">
          ≈ Includes about {formatDuration(t.estimatedSeconds)} estimated for your {t.estimatedQuizzes} earlier{' '}
          {t.estimatedQuizzes === 1 ? 'quiz' : 'quizzes'} from before Tomelin timed them, at {formatDuration(t.perQuiz)}{' '}
          each{' '}
          {t.ownAverage
            ? '(your own average per quiz).'
            : '(a starting guess; it becomes your own average once 5 quizzes have been timed).'}
        </p>
      )}
    </section>
  )
}

export function StatsPage({ onBack }: { onBack: () => void }) {
  const [snapshot, setSnapshot] = useState<StatsSnapshot | null>(null)
  const [failure, setFailure] = useState<string | null>(null)
  const [books, setBooks] = useState<BookPace[]>([])
  const [retain, setRetain] = useState<RetainTime | null>(null)

  useEffect(() => {
    let live = true
    loadSnapshot()
      .then((s) => live && setSnapshot(s))
      .catch((e) => live && setFailure(errorText(e)))
    return () => {
      live = false
    }
  }, [])

  // The book list follows books, pages and reading time; Daroru Vuv time follows settings. Both reload on
  // every local change (and sync change) of those tables.
  useEffect(() => {
    let live = true
    const books = () =>
      loadBookPace()
        .then((b) => live && setBooks(b))
        .catch(() => {
          console.error('Could not load the book stats')
          if (live) setBooks([])
        })
    const retainTime = () =>
      loadRetainTime()
        .then((t) => live && setRetain(t))
        .catch(() => {
          console.error('Could not load the Daroru Vuv time')
          if (live) setRetain(null)
        })
    const withRetain = hasFeature('daroruVuv')
    books()
    if (withRetain) retainTime()
    const offLocal = onHostEvent('local-change', () => {
      books()
      if (withRetain) retainTime()
    })
    const offSync = onHostEvent('sync-changed', (tables) => {
      const t = Array.isArray(tables) ? (tables as string[]) : []
      if (t.some((n) => ['books', 'pages_read', 'reading_time'].includes(n))) books()
      if (withRetain && t.includes('settings')) retainTime()
    })
    return () => {
      live = false
      offLocal()
      offSync()
    }
  }, [])

  let body
  if (failure !== null) body = <p className="form-error">Couldn't load your stats: {failure}</p>
  else if (!snapshot) body = <p className="stats-loading">Loading…</p>
  else {
    const s = snapshot
    const n = s.chart.length
    body = (
      <>
        <div className="stat-cards">
          <TodayCard s={s} />
          <div className="stat-card" data-testid="card-streak">
            <h3>Current streak</h3>
            <p className="stat-value">🔥 {s.streak.current}</p>
            <p className="stat-sub">
              {plural(s.streak.current, 'day')} in a row
              {!s.streak.todayMet && s.streak.current > 0 ? ' · read today to keep it' : ''}
            </p>
          </div>
          <div className="stat-card" data-testid="card-longest">
            <h3>Longest streak</h3>
            <p className="stat-value">{s.streak.longest}</p>
            <p className="stat-sub">{plural(s.streak.longest, 'day')}</p>
          </div>
        </div>
        <section className="stats-section">
          <h2>Pages per day</h2>
          <p className="stats-text">
            {n === 30 ? 'Last 30 days' : `Since you started (${n} days)`} · bars are green on days you met your goal
            {s.goal !== null ? ` (${s.goal} pages)` : ''}
          </p>
          <PagesChart days={s.chart} scale={s.chartScale} />
        </section>
        <SummaryTable s={s} />
        <section className="stats-section">
          <h2>Reading days · past year</h2>
          <YearHeatMap days={s.year} />
        </section>
        {books.length > 0 && <BooksSection books={books} today={s.today} />}
        {hasFeature('pomodoro') && <FocusSection s={s} />}
        {retain && <RetainSection t={retain} />}
      </>
    )
  }

  return (
    <div className="screen stats-page">
      <header className="screen-header sticky">
        <button type="button" className="button ghost" onClick={onBack}>
          ← Library
        </button>
        <h1>Stats</h1>
      </header>
      <main className="stats-column">{body}</main>
    </div>
  )
}
