// What the reading aids put around the book while they run: read-aloud's bar, the pacer's floating
// buttons and the banner of pick mode.
import type { ReadingAids } from './useReadingAids'

const PICK_NAMES = { pacer: 'the pacer', rsvp: 'RSVP', listen: 'reading aloud' } as const

export function ReadAloudBar({ aids }: { aids: ReadingAids }) {
  const { listen } = aids
  if (listen.status === 'off') return null
  const name = aids.voices.find((v) => v.id === listen.voice)?.name ?? ''
  const s = listen.status
  const toggleLabel =
    s === 'ended'
      ? 'End of the book'
      : s === 'error'
        ? 'Voice problem'
        : s === 'waiting'
          ? 'Again'
          : s === 'preparing'
            ? 'Getting ready…'
            : s === 'playing'
              ? 'Pause'
              : 'Resume'
  const auto = listen.settings.autoTurn
  return (
    <div className="read-aloud-bar" role="group" aria-label="Read aloud" data-status={s}>
      <span className="read-aloud-voice">{name}</span>
      {s === 'ended' || s === 'error' ? (
        <span title={listen.error || undefined}>{toggleLabel}</span>
      ) : (
        <button type="button" title="Pause or resume (L)" onClick={() => listen.toggle()}>
          {toggleLabel}
        </button>
      )}
      <button
        type="button"
        title={
          auto
            ? 'Pages turn automatically (click to stop at the end of each page)'
            : 'Stops at the end of each page (click to turn pages automatically)'
        }
        onClick={() => listen.change({ autoTurn: !auto })}
      >
        {auto ? 'Auto-turn on' : 'Auto-turn off'}
      </button>
      <button
        type="button"
        title="Start from a word: click this, then the word (or right-click a word: Read aloud from here)"
        onClick={() => aids.pick('listen')}
      >
        Start from a word
      </button>
      <button type="button" aria-label="Stop reading aloud" title="Stop reading aloud" onClick={() => listen.stop()}>
        ⏹
      </button>
    </div>
  )
}

export function PacerButtons({ aids, right }: { aids: ReadingAids; right: string }) {
  const { pacer } = aids
  if (pacer.status === 'off') return null
  const s = pacer.status
  return (
    <div className="pacer-buttons" style={{ right }}>
      <button
        type="button"
        aria-label="Choose the word to start from"
        title="Choose the word to start from. Or click a word with:"
        data-keys="Alt+click"
        onClick={() => aids.pick('pacer')}
      >
        🎯
      </button>
      <button
        type="button"
        aria-label={s === 'running' ? 'Pause the pacer (P)' : 'Resume the pacer (P)'}
        title={s === 'running' ? 'Pause the pacer' : s === 'waiting' ? 'Start this page again' : 'Resume the pacer'}
        data-keys="P"
        onClick={() => pacer.toggle()}
      >
        {s === 'running' ? 'Pause' : s === 'waiting' ? 'Again' : 'Resume'}
      </button>
    </div>
  )
}

export function PickBanner({ aids }: { aids: ReadingAids }) {
  if (!aids.picking) return null
  return (
    <div className="pick-banner" role="status">
      <span aria-hidden="true">🎯</span> {`Click the word where ${PICK_NAMES[aids.picking]} should start`}
      <button type="button" onClick={() => aids.cancelPick()}>
        Cancel (Esc)
      </button>
    </div>
  )
}
