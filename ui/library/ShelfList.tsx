// The shelves with their books, as a plain list for now: each book shows its cover (its picture or a cloth
// cover in its own colour), title and author; the cover opens the book and the "⋯" menu removes it.
import { Menu } from '../shell/Menu'
import { clothColour } from './importTexts'

export interface LibraryBook {
  id: string
  title: string
  author: string | null
  format: string
  cover_data: string | null
}

export interface ShelfEntry {
  id: string
  name: string
  books: LibraryBook[]
  shown: boolean
}

interface Props {
  shelves: ShelfEntry[]
  onOpenBook: (bookId: string) => void
  onRemoveBook: (book: LibraryBook) => void
}

export function ShelfList({ shelves, onOpenBook, onRemoveBook }: Props) {
  return (
    <section className="shelf-list" aria-labelledby="shelves-heading">
      <h2 id="shelves-heading" className="shelf-list-heading">
        Your shelves
      </h2>
      {shelves
        .filter((s) => s.shown)
        .map((shelf) => (
          <section key={shelf.id} className="shelf" aria-label={shelf.name}>
            <header className="shelf-head">
              <h3>{shelf.name}</h3>
              <span className="shelf-count">{shelf.books.length}</span>
            </header>
            {shelf.books.length > 0 ? (
              <ul className="shelf-books">
                {shelf.books.map((book) => (
                  <li key={book.id}>
                    <BookCard book={book} onOpen={() => onOpenBook(book.id)} onRemove={() => onRemoveBook(book)} />
                  </li>
                ))}
              </ul>
            ) : (
              <p className="shelf-empty">Drag a book here to put it on this shelf.</p>
            )}
          </section>
        ))}
    </section>
  )
}

function BookCard({ book, onOpen, onRemove }: { book: LibraryBook; onOpen: () => void; onRemove: () => void }) {
  return (
    <article className="book-card" data-book-id={book.id}>
      <button type="button" className="book-cover-button" aria-label={`Open ${book.title}`} onClick={onOpen}>
        <BookCover book={book} />
      </button>
      <div className="book-card-text">
        <div className="book-card-lines">
          <h4 className="book-card-title" title={book.title}>
            {book.title}
          </h4>
          {book.author && <p className="book-card-author">{book.author}</p>}
        </div>
        <Menu
          label={`More for ${book.title}`}
          heading={`${book.format.toUpperCase()} book`}
          className="book-card-menu"
          items={[{ label: 'Remove from library', danger: true, onSelect: onRemove }]}
        />
      </div>
    </article>
  )
}

export function BookCover({ book }: { book: Pick<LibraryBook, 'title' | 'author' | 'cover_data'> }) {
  if (book.cover_data) {
    return (
      <span className="book-cover picture">
        <img src={book.cover_data} alt="" draggable={false} />
      </span>
    )
  }
  return (
    <span className="book-cover cloth" style={{ backgroundColor: clothColour(book.title) }}>
      <span className="cloth-frame">
        <span className="cloth-mark">✦</span>
        <span className="cloth-title">{book.title}</span>
        {book.author && (
          <>
            <span className="cloth-rule" />
            <span className="cloth-author">{book.author}</span>
          </>
        )}
      </span>
    </span>
  )
}
