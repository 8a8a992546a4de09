// The home card at the top of the library: the greeting, the book to continue (or the next one from the
// To Read list) with its chapter, pages, estimate and progress, the button that opens it, the daily goal
// pill and the focus lock; without any book, an invitation to pick one. Every text comes from the core.
import type { MenuItem } from '../shell/Menu'
import { Menu } from '../shell/Menu'
import { type CardBook, BookCover, bookShape, tilt, untilt } from './BookCard'
import { clothColour } from './bookLooks'
import type { ContinueCardView, GoalPillView } from './libraryView'

interface Props {
  greeting: string
  card: ContinueCardView | null
  book: CardBook | null
  goal: GoalPillView
  menu: (book: CardBook) => MenuItem[]
  onOpen: (book: CardBook, cover?: HTMLElement) => void
  onOpenStats: () => void
  onUnlock: () => void
}

export function ContinueCard({ greeting, card, book, goal, menu, onOpen, onOpenStats, onUnlock }: Props) {
  if (!card || !book) {
    return (
      <section className="continue-card empty" aria-label="Continue reading">
        <div className="continue-main">
          <p className="continue-greeting">{greeting}</p>
          <h1 className="continue-title">Pick your next book</h1>
          <p className="continue-text">
            Open any book on your shelves below, or add one to your To Read list, and it shows up here.
          </p>
        </div>
        <GoalPill goal={goal} onOpen={onOpenStats} />
      </section>
    )
  }
  return (
    <section className="continue-card" aria-label="Continue reading" data-book-id={book.id}>
      <ContinueBackdrop book={book} />
      <button
        type="button"
        className="continue-cover book-cover-button"
        aria-label={`Open ${book.title}`}
        style={bookShape(book)}
        onClick={(e) => onOpen(book, e.currentTarget)}
        onPointerMove={tilt}
        onPointerLeave={untilt}
      >
        <BookCover book={book} />
        {card.kind === 'continue' && <span className="book-ribbon" aria-hidden="true" />}
        <span className="continue-glare" aria-hidden="true" />
      </button>
      <div className="continue-main">
        <p className="continue-greeting">{greeting}</p>
        {card.kind === 'upNext' && <p className="continue-label">Up next from your list</p>}
        <h1 className="continue-title">{book.title}</h1>
        {book.author && <p className="continue-author">{book.author}</p>}
        {card.chapter && <p className="continue-chapter">{card.chapter}</p>}
        {card.pagesText && <p className="continue-pages">{card.pagesText}</p>}
        {card.progress && (
          <div className="continue-progress">
            <div className="continue-bar" role="progressbar" aria-label="Progress" aria-valuenow={card.progress.percent} aria-valuemin={0} aria-valuemax={100}>
              <span style={{ width: `${card.progress.percent}%` }} />
            </div>
            <span className="continue-percent">{card.progress.percent}%</span>
          </div>
        )}
        <div className="continue-actions">
          <button
            type="button"
            className="button primary continue-open"
            onClick={(e) =>
              onOpen(book, e.currentTarget.closest('.continue-card')?.querySelector<HTMLElement>('.continue-cover') ?? undefined)
            }
          >
            {card.action}
          </button>
          <Menu label={`More for ${book.title}`} heading={`${book.format.toUpperCase()} book`} items={() => menu(book)} />
        </div>
        {card.focusText && (
          <p className="continue-focus">
            {card.focusText}
            <button type="button" className="button ghost" onClick={onUnlock}>
              Unlock
            </button>
          </p>
        )}
      </div>
      <GoalPill goal={goal} onOpen={onOpenStats} />
    </section>
  )
}

// The ring's circle: radius 16.75 in a 38 × 38 box, 4.5 wide, drawn from the top.
const RADIUS = 16.75
const CIRCUMFERENCE = 2 * Math.PI * RADIUS

function GoalPill({ goal, onOpen }: { goal: GoalPillView; onOpen: () => void }) {
  const share = goal.goal ? Math.min(1, goal.pagesToday / goal.goal) : 0
  return (
    <button type="button" className="goal-pill" title="Open your reading stats" onClick={onOpen}>
      <svg width="38" height="38" viewBox="0 0 38 38" aria-hidden="true">
        <circle cx="19" cy="19" r={RADIUS} fill="none" strokeWidth="4.5" className="goal-ring-track" />
        <circle
          cx="19"
          cy="19"
          r={RADIUS}
          fill="none"
          strokeWidth="4.5"
          strokeLinecap="round"
          className="goal-ring-fill"
          strokeDasharray={CIRCUMFERENCE}
          strokeDashoffset={CIRCUMFERENCE * (1 - share)}
          transform="rotate(-90 19 19)"
        />
      </svg>
      <span className="goal-pill-lines">
        <span className="goal-pill-text">{goal.text}</span>
        {goal.streakText && <span className="goal-pill-streak">{goal.streakText}</span>}
      </span>
    </button>
  )
}

// Behind the card: the cover enlarged and blurred, or two soft glows in the book's cloth colour and the
// style's streak colour; it fades into the page towards the bottom.
function ContinueBackdrop({ book }: { book: CardBook }) {
  if (book.cover)
    return (
      <div className="continue-backdrop picture" aria-hidden="true">
        <img src={book.cover} alt="" />
      </div>
    )
  return <div className="continue-backdrop glow" aria-hidden="true" style={{ '--glow': clothColour(book.title) } as React.CSSProperties} />
}
