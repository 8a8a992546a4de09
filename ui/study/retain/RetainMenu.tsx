// The Daroru Vuv button of the reader's top bar and its menu: the switch with a line describing the
// settings in force, the links to Mastery (when offered), learning settings, past questions and the review
// deck with its due count, and the note on what is sent to Claude.
import { type ReactNode, useEffect, useRef, useState } from 'react'
import { type RetainState, settingsLine } from './retain'
import './retain.css'

export type RetainPlace = 'learn' | 'history' | 'deck'

interface Props {
  state: RetainState | null
  dueCount: number
  onSwitch: (on: boolean) => void
  onOpen: (place: RetainPlace) => void
  /** Mastery's own screen, when the reader offers it. */
  onOpenMastery?: () => void
}

function Link({ title, line, onClick }: { title: ReactNode; line: string; onClick: () => void }) {
  return (
    <button type="button" role="menuitem" className="retain-link" onClick={onClick}>
      <strong>{title}</strong>
      <span className="retain-link-line">{line}</span>
    </button>
  )
}

export function RetainMenu({ state, dueCount, onSwitch, onOpen, onOpenMastery }: Props) {
  const [open, setOpen] = useState(false)
  const box = useRef<HTMLDivElement>(null)
  const on = !!state?.on

  useEffect(() => {
    if (!open) return
    const away = (e: PointerEvent) => {
      if (box.current && !box.current.contains(e.target as Node)) setOpen(false)
    }
    const escape = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false)
    }
    window.addEventListener('pointerdown', away, true)
    window.addEventListener('keydown', escape)
    return () => {
      window.removeEventListener('pointerdown', away, true)
      window.removeEventListener('keydown', escape)
    }
  }, [open])

  const go = (run: () => void) => () => {
    setOpen(false)
    run()
  }

  return (
    <div className="retain-menu" ref={box} data-own-keys="">
      <button
        type="button"
        className="retain-button"
        aria-label="Daroru Vuv"
        aria-haspopup="menu"
        aria-expanded={open}
        title={on ? 'Daroru Vuv is on' : 'Daroru Vuv: learning after you read'}
        onClick={() => setOpen((o) => !o)}
      >
        🧠 <span className="retain-button-label">Retain</span>
        {on && <span className="retain-dot" aria-hidden="true" />}
        {dueCount > 0 && (
          <span className="retain-badge" title={`${dueCount} review cards due`} data-tip={`${dueCount} review cards due`}>
            {dueCount}
          </span>
        )}
      </button>
      {open && (
        <div className="retain-popover" role="menu" aria-label="Daroru Vuv">
          <label className="retain-switch">
            <span>
              <strong>Daroru Vuv</strong>
              <span className="retain-link-line">
                {state ? settingsLine(state.inForce, state.kinds) : 'Questions on each page you read, when you turn it.'}
              </span>
            </span>
            <input type="checkbox" role="switch" checked={on} disabled={!state} onChange={(e) => onSwitch(e.target.checked)} />
          </label>
          {onOpenMastery && <Link title="Mastery" line="Book Map, explain each chapter, your goal" onClick={go(onOpenMastery)} />}
          <Link title="Customize learning…" line="Flashcards, true/false, explain, reflect… presets, per book" onClick={go(() => onOpen('learn'))} />
          <Link title="Past questions" line="Revisit sessions you answered or skipped" onClick={go(() => onOpen('history'))} />
          <button type="button" role="menuitem" className="retain-link" onClick={go(() => onOpen('deck'))}>
            <strong>Review deck {dueCount > 0 ? `(${dueCount} due)` : '(nothing due)'}</strong>
          </button>
          <p className="retain-note">Everything is written by Claude. The text you read is sent to Anthropic to write the questions.</p>
        </div>
      )}
    </div>
  )
}
