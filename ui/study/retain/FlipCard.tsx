// A card shown question side first, flipped by a click or "Flip", then rated "Again", "Hard", "Good" or
// "Easy": the quiz dialog's flashcards and the review deck's cards. Its read-aloud button reads the side shown.
import type { ReactNode } from 'react'
import { RATINGS, type Rating } from './deck'
import { SpeakButton } from './speak'

interface Props {
  front: string
  back: string
  flipped: boolean
  onFlip: (flipped: boolean) => void
  onRate: (rating: Rating) => void
  busy?: boolean
  /** Further actions after Flip or the ratings. */
  children?: ReactNode
}

export function FlipCard({ front, back, flipped, onFlip, onRate, busy = false, children }: Props) {
  return (
    <>
      <div className="deck-card-wrap">
        <button type="button" className="quiz-card" onClick={() => onFlip(!flipped)}>
          <span className="quiz-card-side">{flipped ? 'Answer' : 'Question'}</span>
          <span className="quiz-card-text" data-speak="card">
            {flipped ? back : front}
          </span>
          {!flipped && <span className="quiz-card-tip">Think of the answer, then click to flip</span>}
        </button>
        <SpeakButton group="card" key={`${front}-${flipped}`} />
      </div>
      <div className="quiz-actions">
        {!flipped ? (
          <button type="button" className="primary" onClick={() => onFlip(true)}>
            Flip
          </button>
        ) : (
          RATINGS.map((r) => (
            <button key={r.rating} type="button" className={`deck-rate ${r.tone}`} disabled={busy} onClick={() => onRate(r.rating)}>
              {r.label}
            </button>
          ))
        )}
        {children}
      </div>
    </>
  )
}
