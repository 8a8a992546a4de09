// The library's sections of plain book grids: the search results and the finished books.
import type { MenuItem } from '../shell/Menu'
import { BookCard, type CardBook } from './BookCard'
import type { SearchView } from './libraryView'
import { CARD_WIDTH } from './ShelfList'
import { VirtualGrid } from './VirtualGrid'

// Cards with a genre, dates or a badge under the title stand a little taller than on the shelves.
const TALL_CARD_HEIGHT = 300
const RESULT_OPTIONS = { finishedBadge: true, genre: true }
const FINISHED_OPTIONS = { genre: true, dates: true }

interface GridProps {
  menu: (book: CardBook) => MenuItem[]
  onOpen: (book: CardBook, cover: HTMLElement) => void
}

export function SearchResults({ search, books, onClear, menu, onOpen }: GridProps & { search: SearchView; books: CardBook[]; onClear: () => void }) {
  return (
    <section className="search-results" aria-labelledby="search-heading">
      <header className="section-head">
        <h2 id="search-heading" className="section-title">
          {search.heading}
        </h2>
        <button type="button" className="button ghost" onClick={onClear}>
          ✕ Clear search
        </button>
      </header>
      {books.length === 0 ? (
        <p className="search-nothing">
          Nothing matches “{search.query}”. Try part of the title, the author’s name, or a shelf name.
        </p>
      ) : (
        <VirtualGrid
          items={books}
          keyOf={(b) => b.id}
          cardWidth={CARD_WIDTH}
          cardHeight={TALL_CARD_HEIGHT}
          render={(book) => <BookCard book={book} menu={menu} options={RESULT_OPTIONS} onOpen={onOpen} />}
        />
      )}
    </section>
  )
}

export function FinishedBooks({ books, menu, onOpen }: GridProps & { books: CardBook[] }) {
  return (
    <section className="finished-books" aria-labelledby="finished-heading">
      <header className="section-head">
        <h2 id="finished-heading" className="section-title">
          Finished<span className="section-count">{books.length}</span>
        </h2>
      </header>
      <VirtualGrid
        items={books}
        keyOf={(b) => b.id}
        cardWidth={CARD_WIDTH}
        cardHeight={TALL_CARD_HEIGHT}
        render={(book) => <BookCard book={book} menu={menu} options={FINISHED_OPTIONS} onOpen={onOpen} />}
      />
    </section>
  )
}
