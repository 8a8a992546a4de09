// The reader's 🍅 timer: the toolbar button, its panel, the start prompt when a book opens, the status
// after the T key, and the notice at each phase end. The timer itself runs in the core.
import { useCallback, useEffect, useRef, useState } from 'react'
import { invokeHost, onHostEvent } from '../bridge/host'
import { CornerNotice } from '../shell/NoticeStack'
import { isWindowActive, onWindowActivityChange } from '../shell/windowActivity'
import {
  type Phase,
  type PomodoroSettings,
  type TimerView,
  PHASE_LABELS,
  buttonTooltip,
  filterMinutes,
  helpText,
  keepState,
  phaseEndText,
  phaseMinutes,
  playChime,
  pomodoro,
  prepareSound,
  sessionText,
  storedState,
  timeText,
} from './pomodoro'
import './pomodoro.css'

const STATUS_MS = 2200
const PHASE_END_MS = 8000
const PROMPT_SECONDS = 10

interface Notice {
  key: number
  text: string
}

function MinutesField({ view, onDone }: { view: TimerView; onDone: () => void }) {
  const max = phaseMinutes(view.state.phase, view.settings)
  const [text, setText] = useState(String(Math.ceil(view.state.remainingMs / 60000)))
  return (
    <label className="pomodoro-minutes">
      <input
        autoFocus
        aria-label={`Minutes left (1 to ${max})`}
        inputMode="decimal"
        value={text}
        onFocus={(e) => e.target.select()}
        onChange={(e) => setText(filterMinutes(e.target.value))}
        onBlur={onDone}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            const minutes = Number(text)
            if (text !== '' && Number.isFinite(minutes)) void pomodoro.adjust(minutes * 60000)
            onDone()
          } else if (e.key === 'Escape') {
            e.stopPropagation()
            onDone()
          }
        }}
      />{' '}
      min left
    </label>
  )
}

function Panel({ view, onClose }: { view: TimerView; onClose: () => void }) {
  const ref = useRef<HTMLDivElement>(null)
  const [editing, setEditing] = useState(false)
  const max = phaseMinutes(view.state.phase, view.settings)
  const left = Math.max(1, Math.ceil(view.state.remainingMs / 60000))
  const [dragged, setDragged] = useState<number | null>(null)
  const s = view.state

  useEffect(() => {
    const outside = (e: PointerEvent) => {
      const target = e.target as Node
      if (ref.current && !ref.current.contains(target) && !(target as Element).closest?.('.pomodoro-button')) onClose()
    }
    document.addEventListener('pointerdown', outside)
    return () => document.removeEventListener('pointerdown', outside)
  }, [onClose])

  const apply = () => {
    if (dragged !== null) void pomodoro.adjust(dragged * 60000)
    setDragged(null)
  }

  return (
    <div ref={ref} className={`pomodoro-panel phase-${s.phase}`} role="dialog" aria-label="Pomodoro timer" data-own-keys="">
      <button type="button" className="pomodoro-close" aria-label="Close the Pomodoro timer" title="Close the Pomodoro timer" onClick={onClose}>
        ✕
      </button>
      <div className="pomodoro-phase">
        <strong>{s.phase === 'focus' ? 'Hyperfocus' : 'Scatterfocus'}</strong> · {PHASE_LABELS[s.phase]}
        <span className="pomodoro-session">{sessionText(view)}</span>
      </div>
      {editing ? (
        <MinutesField view={view} onDone={() => setEditing(false)} />
      ) : (
        <button
          type="button"
          className="pomodoro-time"
          title="Click to set the minutes left (e.g. if you were already focused before starting the timer)"
          onClick={() => setEditing(true)}
        >
          {timeText(s.remainingMs)}
        </button>
      )}
      <div className="pomodoro-slider">
        <input
          type="range"
          min={1}
          max={max}
          step={1}
          value={dragged ?? left}
          title="Drag to set the minutes left (lowering it counts as time already spent)"
          aria-label="Minutes left"
          onChange={(e) => setDragged(Number(e.target.value))}
          onPointerUp={apply}
          onKeyUp={apply}
          onBlur={apply}
        />
        {dragged !== null && <span className="pomodoro-dragged">{dragged} min</span>}
        <div className="pomodoro-slider-ends">
          <span>1 min</span>
          <span>{max} min</span>
        </div>
      </div>
      <div className="pomodoro-actions">
        {s.running ? (
          <button type="button" className="button primary" onClick={() => void pomodoro.pause()}>
            Pause
          </button>
        ) : (
          <button
            type="button"
            className="button primary"
            onClick={() => {
              prepareSound()
              void pomodoro.start()
            }}
          >
            {view.fresh ? 'Start' : 'Resume'}
          </button>
        )}
        <button type="button" className="button" title="End this session now and go to the next one" onClick={() => void pomodoro.skip()}>
          Skip
        </button>
        <button type="button" className="button" title="Back to a fresh focus session" onClick={() => void pomodoro.reset()}>
          Reset
        </button>
      </div>
      <p className="pomodoro-help">{helpText(view.settings)}</p>
    </div>
  )
}

function StartPrompt({ settings, onStart, onClose }: { settings: PomodoroSettings; onStart: () => void; onClose: () => void }) {
  const [left, setLeft] = useState(PROMPT_SECONDS)
  useEffect(() => {
    const timer = window.setInterval(() => setLeft((n) => n - 1), 1000)
    return () => window.clearInterval(timer)
  }, [])
  useEffect(() => {
    if (left <= 0) onClose()
  }, [left, onClose])
  return (
    <CornerNotice className="pomodoro-prompt">
      <div role="dialog" aria-label="Start the Pomodoro timer?">
        <p>
          Start the Pomodoro timer? {settings.focusMinutes} minutes of focus, then a {settings.shortBreakMinutes}-minute
          break.
        </p>
        <div className="pomodoro-countdown" title="This closes by itself">
          <span>{Math.max(0, left)}s</span>
          <span className="progress-bar">
            <span style={{ width: `${(Math.max(0, left) / PROMPT_SECONDS) * 100}%` }} />
          </span>
        </div>
        <div className="pomodoro-actions">
          <button type="button" className="button primary" autoFocus onClick={onStart}>
            Start timer
          </button>
          <button type="button" className="button" onClick={onClose}>
            Not now
          </button>
          <button
            type="button"
            className="button"
            title="You can switch the reminder back on in Settings → Pomodoro timer"
            onClick={() => {
              void invokeHost('pomodoro.setReminder', { on: false }).catch(() => {})
              onClose()
            }}
          >
            Don’t remind me
          </button>
        </div>
      </div>
    </CornerNotice>
  )
}

export function PomodoroTimer() {
  const [view, setView] = useState<TimerView | null>(null)
  const [open, setOpen] = useState(false)
  const [prompt, setPrompt] = useState(false)
  const [notices, setNotices] = useState<Notice[]>([])
  const viewRef = useRef<TimerView | null>(null)
  const nextKey = useRef(1)

  const show = useCallback((text: string, ms: number) => {
    const key = nextKey.current++
    setNotices((list) => [...list, { key, text }])
    window.setTimeout(() => setNotices((list) => list.filter((n) => n.key !== key)), ms)
  }, [])

  const update = useCallback((v: TimerView | null) => {
    if (!v) return
    viewRef.current = v
    setView(v)
    keepState(v.state)
    if (v.state.running) setPrompt(false)
  }, [])

  useEffect(() => {
    let live = true
    const stops = [
      onHostEvent('pomodoro-state', (data) => live && update(data as TimerView)),
      onHostEvent('pomodoro-phase-end', (data) => {
        if (!live) return
        const { ended, next, settings } = data as { ended: Phase; next: Phase; settings: PomodoroSettings }
        playChime(ended === 'focus')
        show(phaseEndText(ended, next, settings), PHASE_END_MS)
      }),
      onWindowActivityChange(() => void pomodoro.visibility(isWindowActive()).catch(() => {})),
    ]
    void pomodoro.visibility(isWindowActive()).catch(() => {})
    pomodoro
      .open(storedState())
      .then((v) => {
        if (!live) return
        update(v)
        if (v.reminder && !v.state.running) setPrompt(true)
      })
      .catch(() => console.error('Could not open the Pomodoro timer'))
    return () => {
      live = false
      for (const stop of stops) stop()
      // Closing the reader pauses the timer and writes out its time.
      void pomodoro.close().catch(() => {})
    }
  }, [update, show])

  useEffect(() => {
    const toggle = () => {
      const v = viewRef.current
      if (!v) return
      if (v.state.running) {
        void pomodoro.pause().then(update)
        show('Pomodoro paused · press T to resume', STATUS_MS)
      } else {
        prepareSound()
        void pomodoro.start().then(update)
        show(v.fresh ? 'Pomodoro started · press T to pause' : 'Pomodoro running · press T to pause', STATUS_MS)
      }
    }
    window.addEventListener('tomely:pomodoro-toggle', toggle)
    return () => window.removeEventListener('tomely:pomodoro-toggle', toggle)
  }, [update, show])

  if (!view) return null
  const s = view.state
  const tone = !s.running ? 'stopped' : s.phase === 'focus' ? 'focus' : 'break'
  return (
    <div className="pomodoro">
      <button
        type="button"
        className={`pomodoro-button tone-${tone}`}
        data-keys="T"
        title={buttonTooltip(view)}
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <span aria-hidden="true">🍅</span> {view.fresh ? 'Focus' : timeText(s.remainingMs)}
        {s.running && !view.ticking && <span className="pomodoro-paused">paused</span>}
      </button>
      {open && <Panel view={view} onClose={() => setOpen(false)} />}
      {prompt && (
        <StartPrompt
          settings={view.settings}
          onStart={() => {
            prepareSound()
            setPrompt(false)
            void pomodoro.start().then(update)
          }}
          onClose={() => setPrompt(false)}
        />
      )}
      {notices.map((n) => (
        <CornerNotice key={n.key} className="pomodoro-notice">
          <span>{n.text}</span>
          <button
            type="button"
            className="notice-close"
            aria-label="Dismiss"
            title="Dismiss"
            onClick={() => setNotices((list) => list.filter((x) => x.key !== n.key))}
          >
            ✕
          </button>
        </CornerNotice>
      ))}
    </div>
  )
}
