// What the reader shows of the tracker and today's goal: the countdown of the current screen, a pulse on
// every credit, and today's pages against the goal (from the snapshot when the book opens, grown by each
// batch of newly counted pages).
import { useEffect, useRef, useState } from 'react'
import { invokeHost, onHostEvent } from '../bridge/host'
import { isWindowActive, onWindowActivityChange } from '../shell/windowActivity'
import { loadSnapshot } from './stats'

export interface PageCredit {
  /** Pages in this batch. */
  pages: number
  /** Today's pages before and after it. */
  before: number
  after: number
  /** Grows with every batch, so that a repeated batch of the same size is still new. */
  key: number
}

export interface ReadingProgress {
  /** Milliseconds until the screen can count, 0 when it will count, null when it cannot count. */
  remainingMs: number | null
  /** Grows with every credit: the page-corner ring pulses when it changes. */
  creditPulse: number
  pagesToday: number | null
  goal: number | null
  lastCredit: PageCredit | null
}

export function useReadingProgress(bookId: string): ReadingProgress {
  const [remainingMs, setRemaining] = useState<number | null>(null)
  const [creditPulse, setPulse] = useState(0)
  const [today, setToday] = useState<{ pages: number; goal: number | null } | null>(null)
  const [lastCredit, setLastCredit] = useState<PageCredit | null>(null)
  const pagesRef = useRef<number | null>(null)

  useEffect(() => {
    let live = true
    setRemaining(null)
    setLastCredit(null)
    pagesRef.current = null
    loadSnapshot()
      .then((s) => {
        if (!live) return
        // Pages credited while the snapshot was loading are already in it.
        pagesRef.current = s.pagesToday
        setToday({ pages: s.pagesToday, goal: s.goal })
      })
      .catch(() => console.error("Could not load today's progress"))
    const offStatus = onHostEvent('tracker-status', (data) => {
      const d = data as { bookId?: string; remainingMs?: number | null }
      if (live && d?.bookId === bookId) setRemaining(d.remainingMs ?? null)
    })
    const offCredit = onHostEvent('tracker-credit', (data) => {
      const d = data as { bookId?: string; pages?: number }
      if (!live || d?.bookId !== bookId || !d.pages) return
      const n = d.pages
      setPulse((p) => p + 1)
      const before = pagesRef.current
      if (before === null) return
      pagesRef.current = before + n
      setToday((t) => (t ? { ...t, pages: before + n } : t))
      setLastCredit((c) => ({ pages: n, before, after: before + n, key: (c?.key ?? 0) + 1 }))
    })
    return () => {
      live = false
      offStatus()
      offCredit()
    }
  }, [bookId])

  return { remainingMs, creditPulse, pagesToday: today?.pages ?? null, goal: today?.goal ?? null, lastCredit }
}

const ACTIVITY_EVENTS = ['keydown', 'pointerdown', 'wheel', 'touchstart'] as const
const ACTIVITY_GAP_MS = 1000

let lastActivity = 0

/** Something the reader did inside the book (a click on the bars, a menu, a highlight, a word shown by a
 * reading aid). Sent at most once a second: the idle window is three minutes, a second does not matter. */
export function reportReadingActivity(): void {
  const now = Date.now()
  if (now - lastActivity < ACTIVITY_GAP_MS) return
  lastActivity = now
  invokeHost('tracker.activity').catch(() => {})
}

/** While a book is open: key, pointer, wheel and touch starts anywhere in the window (capture phase) count as
 * activity, and the window activity test decides whether time counts. Mouse movement alone is not activity. */
export function useTrackerFeeds(enabled = true): void {
  useEffect(() => {
    if (!enabled) return
    const onActivity = () => reportReadingActivity()
    for (const name of ACTIVITY_EVENTS) window.addEventListener(name, onActivity, { capture: true, passive: true })
    const sendVisibility = () => {
      invokeHost('tracker.visibility', { active: isWindowActive() }).catch(() => {})
    }
    sendVisibility()
    const off = onWindowActivityChange(sendVisibility)
    return () => {
      for (const name of ACTIVITY_EVENTS) window.removeEventListener(name, onActivity, { capture: true })
      off()
    }
  }, [enabled])
}
