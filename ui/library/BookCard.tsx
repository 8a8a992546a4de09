// One book as the library shows it: the cover (its picture or a cloth cover in its own colour) that opens
// it, the badges, the title and author, and on request the genre, the reading dates, an extra line and the
// progress; the "⋯" menu (also on a right-click) holds the book's actions.
import { createContext, memo, type ReactNode, useContext, useRef } from 'react'
import { hasFeature } from '../shell/features'
import { Menu, type MenuItem } from '../shell/Menu'
import { bookDepth, clothColour, PICTURE_BACK, tiltOf } from './bookLooks'

/** What a card needs of a book. */
export interface CardBook {
  id: string
  title: string
  author: string | null
  format: string
  cover: string | null // the picture's address, or null for a cloth cover
  genre?: string | null
  fileAvailable?: boolean
  finished?: boolean
  datesText?: string | null
  progress?: { page: number; total: number; percent: number } | null
  currentlyReading?: boolean
  pages?: number | null // the page count, which gives the book its depth
}

export interface CardOptions {
  genre?: boolean
  dates?: boolean
  finishedBadge?: boolean
  progress?: boolean
  extra?: ReactNode
}

interface Props {
  book: CardBook
  // The menu's items, asked for when the menu opens.
  menu: (book: CardBook) => MenuItem[]
  options?: CardOptions
  onOpen: (book: CardBook, cover: HTMLElement) => void
}

// Starts choosing a cover picture for a book; cards without a cover offer it on hover.
export const AddCoverContext = createContext<((bookId: string) => void) | null>(null)

export const BookCard = memo(function BookCard({ book, menu, options = {}, onOpen }: Props) {
  const card = useRef<HTMLElement>(null)
  const progress = options.progress ? book.progress : null
  const addCover = useContext(AddCoverContext)
  return (
    <article ref={card} className="book-card" data-book-id={book.id}>
      <div className="book-cover-slot">
        <button
          type="button"
          className="book-cover-button"
          aria-label={`Open ${book.title}`}
          style={bookShape(book)}
          onClick={(e) => onOpen(book, e.currentTarget)}
          onPointerMove={tilt}
          onPointerLeave={untilt}
        >
          <BookCover book={book} />
          {progress && <span className="book-ribbon" aria-hidden="true" />}
        </button>
        {!book.cover && addCover && (
          <button
            type="button"
            className="book-add-cover"
            aria-label="Add cover"
            title="Choose a cover picture from your photos"
            onClick={() => addCover(book.id)}
          >
            🖼 Add cover
          </button>
        )}
      </div>
      {(book.fileAvailable === false || (options.finishedBadge && book.finished)) && (
        <div className="book-badges">
          {book.fileAvailable === false && (
            <span
              className="book-badge"
              title="This book is in your account. It downloads to this device the first time you open it."
            >
              ☁ in your account
            </span>
          )}
          {options.finishedBadge && book.finished && <span className="book-badge finished">✓ Finished</span>}
        </div>
      )}
      <div className="book-card-text">
        <h4 className="book-card-title">{book.title}</h4>
        {book.author && <p className="book-card-author">{book.author}</p>}
        {options.genre && book.genre && <p className="book-card-genre">{book.genre}</p>}
        {options.dates && book.datesText && (
          <p className="book-card-dates" title="When you started and finished this book">
            📅 {book.datesText}
          </p>
        )}
        {options.extra && <p className="book-card-extra">{options.extra}</p>}
        <Menu
          label={`More for ${book.title}`}
          heading={`${book.format.toUpperCase()} book`}
          className="book-card-menu"
          contextTarget={hasFeature('bookContextMenu') ? card : undefined}
          items={() => menu(book)}
        />
      </div>
      {progress && (
        <div className="book-progress" title={`You are on page ${progress.page} of ${progress.total}`}>
          <div className="book-progress-text">
            <span>
              Page {progress.page} of {progress.total}
            </span>
            <span>{progress.percent}%</span>
          </div>
          <div className="book-progress-bar">
            <span style={{ width: `${progress.percent}%` }} />
          </div>
        </div>
      )}
    </article>
  )
})

/** The measures the book looks draw with: depth, visible side and top, and the colour of the back. */
export function bookShape(book: Pick<CardBook, 'title' | 'cover' | 'pages'>): React.CSSProperties {
  const { depth, dx, dy } = bookDepth(book.pages)
  return {
    '--depth': `${depth}px`,
    '--dx': `${dx}px`,
    '--dy': `${dy}px`,
    '--back': book.cover ? PICTURE_BACK : clothColour(book.title),
  } as React.CSSProperties
}

const reducedMotion = () => window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false

// A book lifts when a mouse moves over it and leans towards the pointer (never for a touch or a pen, nor
// when less motion is asked for). The angles go straight onto the element: no drawing of the page follows
// a pointer's move. A book that a scroll brings under a resting pointer stays on its shelf until the
// pointer moves: the browser tells the page nothing then, where lifting on every book passing under the
// pointer would have each one drawn on a layer of its own and its row drawn again, frame after frame.
export function tilt(e: React.PointerEvent<HTMLElement>, range = 1) {
  if (e.pointerType !== 'mouse' || reducedMotion()) return
  const el = e.currentTarget
  if (el.dataset.lifted === undefined) el.dataset.lifted = ''
  const r = el.getBoundingClientRect()
  const { rotateX, rotateY } = tiltOf(e.clientX - r.left, e.clientY - r.top, r.width, r.height)
  el.style.setProperty('--tilt-y', `${rotateY * range}deg`)
  el.style.setProperty('--tilt-x', `${rotateX * range}deg`)
  el.style.setProperty('--glare-x', `${((e.clientX - r.left) / r.width) * 100}%`)
  el.style.setProperty('--glare-y', `${((e.clientY - r.top) / r.height) * 100}%`)
}

export function untilt(e: React.PointerEvent<HTMLElement>) {
  delete e.currentTarget.dataset.lifted
  e.currentTarget.style.removeProperty('--tilt-y')
  e.currentTarget.style.removeProperty('--tilt-x')
}

export function BookCover({ book }: { book: Pick<CardBook, 'title' | 'author' | 'cover'> }) {
  if (book.cover) {
    return (
      <span className="book-cover picture">
        <img src={book.cover} alt="" draggable={false} loading="lazy" decoding="async" />
      </span>
    )
  }
  // The frame, the "✦" and the rule are drawn by the cover and its two lines (library.css).
  return (
    <span className="book-cover cloth" style={{ backgroundColor: clothColour(book.title) }}>
      <span className="cloth-title">{book.title}</span>
      {book.author && <span className="cloth-author">{book.author}</span>}
    </span>
  )
}
