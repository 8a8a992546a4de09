// "🗂 Review deck": the book's due cards one at a time, question side first; a rating reschedules the card
// in the core, which writes the deck back. "Again" sends the card to the end of this sitting's queue.
import { useEffect, useState } from 'react'
import { errorText } from '../../bridge/host'
import { Dialog } from '../../shell/Dialog'
import { type DeckCard, type DeckState, loadDeck, type Rating, rateCard } from './deck'
import { FlipCard } from './FlipCard'
import './retain.css'

interface Props {
  bookId: string
  onClose: () => void
  /** The toolbar's due count after each rating. */
  onDueChanged: (due: number) => void
}

export function ReviewDeckDialog({ bookId, onClose, onDueChanged }: Props) {
  const [deck, setDeck] = useState<DeckState | null>(null)
  const [queue, setQueue] = useState<DeckCard[]>([])
  const [flipped, setFlipped] = useState(false)
  const [reviewed, setReviewed] = useState(0)
  const [busy, setBusy] = useState(false)

  useEffect(() => {
    let live = true
    loadDeck(bookId)
      .then((d) => {
        if (!live) return
        setDeck(d)
        setQueue(d.due)
      })
      .catch((e) => {
        // A deck that cannot be read is an empty one; the dialog still opens.
        console.error('Could not load the review deck', errorText(e))
        if (live) setDeck({ count: 0, due: [], dueCount: 0, nextDue: null, nextDueText: null })
      })
    return () => {
      live = false
    }
  }, [bookId])

  const rate = async (rating: Rating) => {
    const card = queue[0]
    if (!card || busy) return
    setBusy(true)
    try {
      const answer = await rateCard(bookId, card.id, rating)
      const { card: rated, ...rest } = answer
      setDeck(rest)
      setQueue((q) => (rating === 'again' ? [...q.slice(1), rated] : q.slice(1)))
      setReviewed((n) => n + 1)
      setFlipped(false)
      onDueChanged(rest.dueCount)
    } catch (e) {
      // The sitting goes on; the card stays where it is.
      console.error('Could not save the review deck', errorText(e))
    } finally {
      setBusy(false)
    }
  }

  let body
  if (!deck) {
    body = <p>Loading…</p>
  } else if (deck.count === 0) {
    body = (
      <p className="deck-empty">
        This book’s deck is empty. Flashcards from Daroru Vuv, and questions you miss, collect here for review.
      </p>
    )
  } else if (queue.length === 0) {
    body = (
      <div className="deck-done">
        <div className="quiz-trophy-cup">✅</div>
        <p>
          <strong>{reviewed > 0 ? `${reviewed} reviewed. All caught up!` : 'Nothing due right now.'}</strong>
        </p>
        <p className="deck-summary">
          {deck.count} {deck.count === 1 ? 'card' : 'cards'} in this deck
          {deck.nextDueText ? ` · next one due ${deck.nextDueText}` : ''}.
        </p>
        <div className="quiz-actions">
          <button type="button" className="primary" onClick={onClose}>
            Done
          </button>
        </div>
      </div>
    )
  } else {
    const card = queue[0]
    body = (
      <div className="deck-review">
        <p className="deck-line">
          {queue.length} due · {card.source === 'missed' ? 'a question you missed' : 'flashcard'} · {card.label}
        </p>
        <FlipCard front={card.front} back={card.back} flipped={flipped} onFlip={setFlipped} onRate={(r) => void rate(r)} busy={busy} />
      </div>
    )
  }

  return (
    <Dialog title="🗂 Review deck" onClose={onClose} className="deck-dialog">
      {body}
    </Dialog>
  )
}
