// The reader's study bar, when a book was opened through Book Study: the next session's label, its study
// timer (counting only while the window is active) and "✓ Mark as studied".
import { useEffect, useState } from 'react'
import { errorText } from '../bridge/host'
import { playFanfare } from '../progress/celebrate'
import { isWindowActive } from '../shell/windowActivity'
import { completeStudy, dateTimeText, type OpenSession, studyBooks, studyTimerText } from './studyPlans'
import './study.css'

type Done = { next: { label: string; at: string } | null }

export function StudyBar({ bookId, shown }: { bookId: string; shown: boolean }) {
  const [session, setSession] = useState<OpenSession | null>(null)
  const [left, setLeft] = useState(0)
  const [paused, setPaused] = useState(false)
  const [done, setDone] = useState<Done | null>(null)
  const [closed, setClosed] = useState(false)

  useEffect(() => {
    if (!shown) return
    let live = true
    studyBooks().then(
      (books) => {
        const next = books.find((b) => b.id === bookId)?.next ?? null
        if (!live || !next) return
        setSession(next)
        setLeft(next.minutes * 60)
      },
      () => console.error('Could not read the study plans'),
    )
    return () => {
      live = false
    }
  }, [bookId, shown])

  const running = !!session && !done && !paused && left > 0
  useEffect(() => {
    if (!running) return
    const tick = setInterval(() => {
      if (!isWindowActive()) return
      setLeft((s) => {
        if (s === 1) {
          try {
            playFanfare(false)
          } catch {
            // No sound is no reason to stop.
          }
        }
        return Math.max(0, s - 1)
      })
    }, 1000)
    return () => clearInterval(tick)
  }, [running])

  if (!session || closed) return null
  const markStudied = async () => {
    try {
      const { next } = await completeStudy(bookId)
      setDone({ next })
    } catch (e) {
      console.error('Could not save the study session', errorText(e))
    }
  }
  return (
    <div className="study-bar" role="status" data-testid="study-bar">
      <span aria-hidden="true">📚</span>
      {done ? (
        <>
          <span>✓ Studied.</span>
          <span>{done.next ? `Next: ${done.next.label} on ${dateTimeText(done.next.at)}` : 'That was the last planned study time.'}</span>
          <button type="button" className="icon-button" aria-label="Dismiss" title="Dismiss" onClick={() => setClosed(true)}>
            ✕
          </button>
        </>
      ) : (
        <>
          <span>Study session · {session.label}</span>
          <span className="study-bar-timer" title={`You planned ${session.minutes} minutes for this study session`}>
            {left === 0 ? '⏱ Time’s up!' : studyTimerText(left)}
          </span>
          {left > 0 && (
            <button
              type="button"
              className="icon-button"
              aria-label={paused ? 'Resume the study timer' : 'Pause the study timer'}
              title={paused ? 'Resume' : 'Pause'}
              onClick={() => setPaused((p) => !p)}
            >
              {paused ? '▶' : '⏸'}
            </button>
          )}
          <button type="button" className="button" onClick={() => void markStudied()}>
            ✓ Mark as studied
          </button>
        </>
      )}
    </div>
  )
}
