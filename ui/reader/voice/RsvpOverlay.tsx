// RSVP over the page: one word at a time around a fixed centre, its focus letter in red, with the words
// around it, a progress bar and its own keys.
import { useEffect, useRef } from 'react'
import { focusIndex } from './paceSettings'
import type { ReadingAids } from './useReadingAids'

const CONTEXT_WORDS = 6
const SKIP = 10
const SPEED_KEY_STEP = 20

export function RsvpOverlay({ aids }: { aids: ReadingAids }) {
  const { rsvp } = aids
  const box = useRef<HTMLDivElement>(null)
  const open = rsvp.status !== 'off'
  useEffect(() => {
    if (open) box.current?.focus()
  }, [open])
  if (!open) return null

  const word = rsvp.word
  const chars = Array.from(word)
  const at = focusIndex(word)
  const shown = rsvp.shown
  const total = rsvp.texts.length
  const ended = rsvp.status === 'ended'
  const faster = (n: number) => rsvp.change({ wpm: rsvp.settings.wpm + n })

  const onKey = (e: React.KeyboardEvent) => {
    let handled = true
    switch (e.key) {
      case ' ':
      case 'p':
      case 'P':
        rsvp.toggle()
        break
      case 'ArrowLeft':
        rsvp.jump(-SKIP)
        break
      case 'ArrowRight':
        rsvp.jump(SKIP)
        break
      case '+':
      case '=':
        faster(SPEED_KEY_STEP)
        break
      case '-':
        faster(-SPEED_KEY_STEP)
        break
      case 'Escape':
        rsvp.close()
        break
      case 't':
      case 'T':
        window.dispatchEvent(new Event('tomely:pomodoro-toggle'))
        break
      default:
        handled = false
    }
    if (handled) {
      e.preventDefault()
      e.stopPropagation()
    }
  }

  return (
    <div className="rsvp-overlay" role="dialog" aria-label="RSVP reading" tabIndex={-1} ref={box} onKeyDown={onKey} data-own-keys="">
      <div className="rsvp-stage">
        <div className="rsvp-mark rsvp-mark-top" />
        <button type="button" className="rsvp-word" title="Click to pause or resume (Space)" onClick={() => rsvp.toggle()}>
          <span className="rsvp-before">{chars.slice(0, at).join('')}</span>
          <span className="rsvp-focus">{chars[at] ?? ''}</span>
          <span className="rsvp-after">{chars.slice(at + 1).join('')}</span>
        </button>
        <div className="rsvp-mark rsvp-mark-bottom" />
      </div>
      <p className="rsvp-context">
        {rsvp.texts.slice(Math.max(0, shown - CONTEXT_WORDS), shown + CONTEXT_WORDS + 1).map((w, i, list) => {
          const index = Math.max(0, shown - CONTEXT_WORDS) + i
          return (
            <span key={index}>
              {index === shown ? <b>{w}</b> : w}
              {i < list.length - 1 ? ' ' : ''}
            </span>
          )
        })}
      </p>
      <div className="rsvp-progress">
        <div style={{ width: `${total ? ((shown + 1) / total) * 100 : 0}%` }} />
      </div>
      <div className="rsvp-buttons">
        <button type="button" title="Back 10 words (←)" onClick={() => rsvp.jump(-SKIP)}>
          ⏪
        </button>
        <button type="button" onClick={() => rsvp.toggle()}>
          {rsvp.status === 'running' ? '⏸ Pause' : ended ? '⏵ Read the last page again' : '⏵ Resume'}
        </button>
        <button type="button" title="Forward 10 words (→)" onClick={() => rsvp.jump(SKIP)}>
          ⏩
        </button>
        <button type="button" aria-label="Slower" title="Slower (−)" onClick={() => faster(-SPEED_KEY_STEP)}>
          −
        </button>
        <span>{rsvp.settings.wpm} wpm</span>
        <button type="button" aria-label="Faster" title="Faster (+)" onClick={() => faster(SPEED_KEY_STEP)}>
          +
        </button>
        <button type="button" title="Close RSVP and read normally (Esc)" onClick={() => rsvp.close()}>
          ✕ Close
        </button>
      </div>
      <p className="rsvp-footer">
        {ended
          ? 'End of the book.'
          : 'Space pauses · ← → skip 10 words · + − speed · Esc closes. Pages turn by themselves.'}
        {rsvp.settings.training ? ` Training: up to ${rsvp.settings.target} wpm.` : ''}
      </p>
    </div>
  )
}
