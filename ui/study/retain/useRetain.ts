// Daroru Vuv on the reader page: collects the screens read (their text after 6 s on them, when they can
// still count), turns a screen into a pending page when the reader moves one screen forward and its
// pages are credited, asks the core whether it is time, and runs one quiz at a time with the reading
// tracker paused and the quiz timer counting active seconds.
import { useCallback, useEffect, useRef, useState } from 'react'
import { errorText, invokeHost, onHostEvent } from '../../bridge/host'
import type { PageInfo } from '../../reader/pageInfo'
import type { ReaderController } from '../../reader/ReaderController'
import { isWindowActive } from '../../shell/windowActivity'
import { type HistoryRecord, loadDueCount } from './deck'
import {
  CAPTURE_DELAY_MS,
  loadRetainState,
  MAX_PENDING,
  MIN_SCREEN_CHARS,
  nextTurn,
  type PendingPage,
  type QuizContent,
  type RetainSession,
  type RetainState,
} from './retain'

const sameScreen = (a: { start: number; end: number }, b: { start: number; end: number }) =>
  a.start === b.start && a.end === b.end

type Plan = { label: string; kind: string; passage: string; config: RetainSession['config'] }

// An activity written for one screen while it is still being read (asking after every page), used when
// exactly that screen is the one pending page.
interface Prepared {
  page: PendingPage
  plan: Promise<Plan>
  content: Promise<QuizContent | null>
}

interface Options {
  bookId: string
  title: string
  controller: () => ReaderController | null
}

export interface Retain {
  state: RetainState | null
  session: RetainSession | null
  /** Review cards due now, for the toolbar. */
  dueCount: number
  setDueCount: (n: number) => void
  setOn: (on: boolean) => void
  /** Opens a past session again in the quiz dialog. */
  revisit: (record: HistoryRecord) => void
  /** A new screen is shown (called before the tracker hears of it). */
  screenShown: (info: PageInfo) => void
  /** The tracker's answer for that screen: whether its pages can still count. */
  screenCanCount: (info: PageInfo, canCount: boolean) => void
  close: () => void
  /** The settings and the due count again (a book opened, a quiz or a Daroru Vuv dialog closed). */
  reload: () => void
}

export function useRetain({ bookId, title, controller }: Options): Retain {
  const [state, setState] = useState<RetainState | null>(null)
  const [session, setSession] = useState<RetainSession | null>(null)
  const [dueCount, setDueCount] = useState(0)
  const revisiting = useRef(false)
  const stateRef = useRef(state)
  stateRef.current = state
  const titleRef = useRef(title)
  titleRef.current = title
  const screen = useRef<PageInfo | null>(null)
  const captured = useRef<PendingPage | null>(null)
  const candidate = useRef<PendingPage | null>(null)
  const pending = useRef<PendingPage[]>([])
  const captureTimer = useRef<ReturnType<typeof setTimeout> | null>(null)
  const open = useRef(false)
  const quizTimer = useRef<ReturnType<typeof setInterval> | null>(null)
  const seconds = useRef(0)
  // Answers for a session the reader has already left are ignored.
  const sessionKey = useRef(0)
  const prepared = useRef<Prepared | null>(null)

  const reload = useCallback(() => {
    loadRetainState(bookId)
      .then(setState)
      .catch(() => console.error('Could not load the Daroru Vuv settings'))
    loadDueCount(bookId)
      .then(setDueCount)
      .catch((e) => console.error('Could not load the review deck', errorText(e)))
  }, [bookId])

  const setOn = useCallback(
    (on: boolean) => {
      setState((s) => (s ? { ...s, on } : s))
      invokeHost('retain.setOn', { on })
        .catch((e) => console.error('Could not save the Daroru Vuv switch', errorText(e)))
        .finally(reload)
    },
    [reload],
  )

  useEffect(() => {
    reload()
    pending.current = []
    captured.current = candidate.current = null
  }, [reload])

  const active = () => !!stateRef.current?.on

  const planFor = useCallback(
    (pages: PendingPage[]) => invokeHost<Plan>('retain.plan', { bookId, pages, turn: nextTurn() }),
    [bookId],
  )
  const write = (plan: Plan) =>
    invokeHost<QuizContent | null>('retain.write', {
      title: titleRef.current,
      passage: plan.passage,
      kind: plan.kind,
      count: plan.config.count,
      difficulty: plan.config.difficulty,
    })

  // Whether `config` is still the one in force (the page's own copy of the settings is refreshed on the way).
  const settingsStill = useCallback(
    async (config: Plan['config']) => {
      try {
        const fresh = await loadRetainState(bookId)
        setState(fresh)
        return JSON.stringify(fresh.inForce) === JSON.stringify(config)
      } catch {
        return true
      }
    },
    [bookId],
  )

  const ask = useCallback(
    async (chapterEnd: boolean) => {
      if (open.current || pending.current.length === 0) return
      const hasToc = (controller()?.toc.length ?? 0) > 0
      const yes = await invokeHost<boolean>('retain.shouldAsk', { bookId, pending: pending.current.length, chapterEnd, hasToc })
      if (!yes || open.current) return
      const pages = pending.current
      pending.current = []
      let ready = prepared.current
      prepared.current = null
      if (pages.length !== 1 || ready?.page !== pages[0]) ready = null
      open.current = true
      const key = ++sessionKey.current
      try {
        let plan = ready ? await ready.plan : await planFor(pages)
        // An activity written ahead was planned with the settings of that moment; when they have changed
        // since (in a dialog, or elsewhere), the page is planned again with the settings in force.
        if (ready && !(await settingsStill(plan.config))) {
          ready = null
          plan = await planFor(pages)
        }
        setSession({
          label: plan.label,
          bookId,
          kind: plan.kind,
          content: undefined,
          passage: plan.passage,
          config: plan.config,
          recordId: crypto.randomUUID(),
        })
        invokeHost('tracker.pause', { paused: true }).catch(() => {})
        seconds.current = 0
        quizTimer.current = setInterval(() => {
          if (isWindowActive() && document.visibilityState === 'visible') seconds.current += 1
        }, 1000)
        ;(ready ? ready.content : write(plan))
          .then((content) => {
            if (sessionKey.current !== key) return
            if (content === null) finish()
            else setSession((s) => (s ? { ...s, content } : s))
          })
          .catch((e) => {
            if (sessionKey.current === key) setSession((s) => (s ? { ...s, error: errorText(e) } : s))
          })
      } catch (e) {
        open.current = false
        console.error('Daroru Vuv could not start', errorText(e))
      }
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [bookId, controller, planFor, settingsStill],
  )

  const finish = useCallback(() => {
    sessionKey.current++
    if (quizTimer.current) clearInterval(quizTimer.current)
    quizTimer.current = null
    if (open.current && !revisiting.current)
      invokeHost('retain.recordTime', { seconds: seconds.current }).catch(() =>
        console.error('Could not save the Daroru Vuv time'),
      )
    open.current = false
    revisiting.current = false
    setSession(null)
    invokeHost('tracker.pause', { paused: false }).catch(() => {})
    reload()
  }, [reload])

  // A revisit is practice: the tracker pauses, but nothing is timed.
  const revisit = useCallback(
    (record: HistoryRecord) => {
      const config = stateRef.current?.inForce
      if (open.current || !config) return
      open.current = true
      revisiting.current = true
      sessionKey.current++
      setSession({
        label: record.label,
        bookId,
        kind: record.kind,
        content: record.content,
        passage: record.passage,
        config,
        recordId: record.id,
        revisit: { recordId: record.id, at: record.at, summary: record.statusText, status: record.status },
      })
      invokeHost('tracker.pause', { paused: true }).catch(() => {})
    },
    [bookId],
  )

  // Pages credited for the screen just left by one forward turn make it a pending page.
  useEffect(() => {
    return onHostEvent('tracker-credit', (data) => {
      const d = data as { bookId?: string; pages?: number }
      const left = candidate.current
      if (d?.bookId !== bookId || !d.pages || !left) return
      candidate.current = null
      pending.current = [...pending.current, left].slice(-MAX_PENDING)
      const c = controller()
      const chapterEnd =
        stateRef.current?.inForce.when === 'chapter-end' && c
          ? c
              .chapterPages()
              .then((chapters) => chapters.some((ch) => ch.startPage === left.end + 1))
              .catch(() => false)
          : Promise.resolve(false)
      chapterEnd.then((end) => ask(end)).catch((e) => console.error('Daroru Vuv could not ask', errorText(e)))
    })
  }, [bookId, ask, controller])

  useEffect(
    () => () => {
      if (captureTimer.current) clearTimeout(captureTimer.current)
      if (quizTimer.current) clearInterval(quizTimer.current)
      if (open.current) invokeHost('tracker.pause', { paused: false }).catch(() => {})
    },
    [],
  )

  const screenShown = useCallback((info: PageInfo) => {
    const before = screen.current
    screen.current = info
    // A re-layout that keeps the same pages on screen is the same screen: its collecting goes on.
    if (before && sameScreen(before, info)) return
    if (captureTimer.current) clearTimeout(captureTimer.current)
    captureTimer.current = null
    const was = captured.current
    candidate.current = info.turn === 1 && was && before && sameScreen(was, before) ? was : null
    captured.current = null
    // A prepared activity belongs to the screen just left; it is kept only while that screen may still be asked about.
    if (prepared.current && prepared.current.page !== candidate.current) prepared.current = null
  }, [])

  const screenCanCount = useCallback(
    (info: PageInfo, canCount: boolean) => {
      const shown = screen.current
      if (!canCount || !active() || !shown || !sameScreen(shown, info)) return
      if (captureTimer.current || (captured.current && sameScreen(captured.current, info))) return
      captureTimer.current = setTimeout(() => {
        captureTimer.current = null
        if (!screen.current || !sameScreen(screen.current, info)) return
        const text = (controller()?.screenText() ?? '').trim()
        if (text.replace(/\s+/g, ' ').length < MIN_SCREEN_CHARS) return
        const page = { start: info.start, end: info.end, text }
        captured.current = page
        if (stateRef.current?.inForce.when === 'every-page' && pending.current.length === 0 && !open.current) {
          const plan = planFor([page])
          const content = plan.then(write)
          content.catch(() => {}) // shown when the activity is used; dropped otherwise
          prepared.current = { page, plan, content }
        }
      }, CAPTURE_DELAY_MS)
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [controller, planFor],
  )

  return { state, session, dueCount, setDueCount, setOn, revisit, screenShown, screenCanCount, close: finish, reload }
}
