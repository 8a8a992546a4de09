// The library's "Book Study" section: the books with a planned study session, soonest first; each card
// opens its book in study mode.
import type { CardBook } from '../library/BookCard'
import { dateTimeText, type StudyBook } from './studyPlans'

interface Props {
  books: StudyBook[]
  cards: Map<string, CardBook>
  onStudy: (bookId: string) => void
}

export function BookStudySection({ books, cards, onStudy }: Props) {
  const planned = books
    .filter((b) => b.next && cards.has(b.id))
    .sort((a, b) => Date.parse(a.next!.at) - Date.parse(b.next!.at))
  if (planned.length === 0) return null
  const anyDue = planned.some((b) => b.next!.due)
  return (
    <section className={`library-section book-study-section${anyDue ? ' due' : ''}`} aria-label="Book Study">
      <header className="section-header">
        <h2>
          Book Study <span className="section-count">{planned.length}</span>
          {anyDue && <span className="book-study-due-now"> Due now</span>}
        </h2>
        <p className="section-hint">Finished books you planned to study. Click one to study it with your notes.</p>
      </header>
      <ul className="book-study-cards">
        {planned.map((book) => {
          const next = book.next!
          const when = next.due ? `📚 Study due ${next.overdue || 'now'}` : `⏳ Study ${next.dueIn}`
          return (
            <li key={book.id}>
              <button
                type="button"
                className="book-study-card"
                title={`${next.label}: ${dateTimeText(next.at)}`}
                data-testid="book-study-card"
                onClick={() => onStudy(book.id)}
              >
                <div className="book-study-title">{cards.get(book.id)?.title ?? book.title}</div>
                <div className="book-study-when">{when}</div>
                <div className="book-study-what">
                  {next.label} · {next.lengthText}
                </div>
              </button>
            </li>
          )
        })}
      </ul>
    </section>
  )
}
