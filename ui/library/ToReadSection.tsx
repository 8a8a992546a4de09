// "To Read": the reader's queue of books to read next, in their order, which they change by dragging a
// card (the drag rules of "Also reading"). A linked entry shows the library's card; a book not owned yet
// shows its cover found online (or a cloth cover) and opens its reading goal on a click. Under each card:
// its place, the time to read it, Claude's reason and the reader's goal.
import { closestCenter, DndContext } from '@dnd-kit/core'
import { horizontalListSortingStrategy, SortableContext, useSortable } from '@dnd-kit/sortable'
import { CSS } from '@dnd-kit/utilities'
import { useCallback, useRef, useState } from 'react'
import { Menu, type MenuItem } from '../shell/Menu'
import { BookCard, BookCover, bookShape, type CardBook, tilt, untilt } from './BookCard'
import { useDraggedOrder } from './drag'
import type { ToReadEntry } from './libraryView'

export interface ToReadActions {
  add: () => void
  helpMeChoose: () => void
  suggest: () => void
  reorder: (ids: string[]) => void
  importFile: (entry: ToReadEntry) => void
  moveToTop: (entry: ToReadEntry) => void
  editGoal: (entry: ToReadEntry) => void
  remove: (entry: ToReadEntry) => void
}

interface Props {
  entries: ToReadEntry[]
  cards: Map<string, CardBook>
  actions: ToReadActions
  onOpen: (book: CardBook, cover: HTMLElement) => void
}

const CARD_OPTIONS = { genre: true }

export function ToReadSection({ entries, cards, actions, onOpen }: Props) {
  const { order, dragging, context, clickAllowed } = useDraggedOrder(
    entries.map((e) => e.id),
    actions.reorder,
  )
  const byId = new Map(entries.map((e) => [e.id, e]))
  const shown = order.flatMap((id) => byId.get(id) ?? [])
  const open = useCallback(
    (book: CardBook, cover: HTMLElement) => {
      if (clickAllowed()) onOpen(book, cover)
    },
    [clickAllowed, onOpen],
  )
  const openGoal = useCallback(
    (entry: ToReadEntry) => {
      if (clickAllowed()) actions.editGoal(entry)
    },
    [clickAllowed, actions],
  )
  const menu = (entry: ToReadEntry, place: number): MenuItem[] => {
    const items: MenuItem[] = []
    if (!entry.bookId) items.push({ label: '📥 Import the book file…', onSelect: () => actions.importFile(entry) })
    if (place > 1) items.push({ label: 'Move to the top (read next)', onSelect: () => actions.moveToTop(entry) })
    items.push({ label: 'Reading goal…', onSelect: () => actions.editGoal(entry) })
    items.push({ label: 'Remove from To Read', danger: true, onSelect: () => actions.remove(entry) })
    return items
  }
  const fewer = entries.length < 2

  return (
    <section className="to-read" aria-labelledby="to-read-heading">
      <header className="section-head">
        <div>
          <h2 id="to-read-heading" className="section-title">
            To Read<span className="section-count">{entries.length}</span>
          </h2>
          <p className="section-hint">your order · drag to change it</p>
        </div>
        <div className="to-read-actions">
          <button type="button" className="button ghost" onClick={actions.add}>
            + Add a book
          </button>
          <button
            type="button"
            className="button ghost"
            disabled={fewer}
            title={fewer ? 'Add at least two books first' : 'Claude asks what you’re after, then orders the list'}
            onClick={actions.helpMeChoose}
          >
            ✨ Help me choose
          </button>
          <button type="button" className="button ghost" onClick={actions.suggest}>
            💡 Suggest books
          </button>
        </div>
      </header>
      {entries.length === 0 ? (
        <p className="to-read-empty">
          Nothing here yet. Add books you want to read next: from a book’s ⋯ menu, with “+ Add a book” (even ones you
          don’t own yet), or let Claude suggest some.
        </p>
      ) : (
        <DndContext collisionDetection={closestCenter} {...context}>
          <SortableContext items={order} strategy={horizontalListSortingStrategy}>
            <ol className="to-read-row">
              {shown.map((entry, i) => (
                <SortableEntry
                  key={entry.id}
                  entry={entry}
                  place={i + 1}
                  book={entry.bookId ? (cards.get(entry.bookId) ?? null) : null}
                  dragging={dragging === entry.id}
                  menu={() => menu(entry, i + 1)}
                  onOpen={open}
                  onOpenGoal={openGoal}
                />
              ))}
            </ol>
          </SortableContext>
        </DndContext>
      )}
    </section>
  )
}

interface EntryProps {
  entry: ToReadEntry
  place: number
  book: CardBook | null
  dragging: boolean
  menu: () => MenuItem[]
  onOpen: (book: CardBook, cover: HTMLElement) => void
  onOpenGoal: (entry: ToReadEntry) => void
}

function SortableEntry({ entry, place, book, dragging, menu, onOpen, onOpenGoal }: EntryProps) {
  const { setNodeRef, listeners, transform, transition } = useSortable({ id: entry.id })
  return (
    <li
      ref={setNodeRef}
      className={`to-read-card${dragging ? ' dragging' : ''}`}
      data-entry-id={entry.id}
      style={{ transform: CSS.Translate.toString(transform), transition }}
      {...listeners}
    >
      {book ? (
        <BookCard book={book} menu={menu} options={CARD_OPTIONS} onOpen={onOpen} />
      ) : (
        <UnownedCard entry={entry} menu={menu} onOpenGoal={onOpenGoal} />
      )}
      <div className="to-read-lines">
        <p className="to-read-place">
          #{place}
          {place === 1 && ' · Up next'}
          {entry.estimate && ` · ⏱ ${entry.estimate}`}
        </p>
        {entry.reason && <p className="to-read-reason">💬 {entry.reason}</p>}
        {entry.note && (
          <p className="to-read-note" title={`Reading goal: ${entry.note}`}>
            🎯 {entry.note}
          </p>
        )}
      </div>
    </li>
  )
}

// A book the reader does not own yet: its cover found online or a cloth cover, the badge, title and author.
function UnownedCard({ entry, menu, onOpenGoal }: { entry: ToReadEntry; menu: () => MenuItem[]; onOpenGoal: (entry: ToReadEntry) => void }) {
  const card = useRef<HTMLElement>(null)
  const [pictureFailed, setPictureFailed] = useState(false)
  const look = { title: entry.title, author: entry.author, cover: pictureFailed ? null : entry.coverUrl, pages: null }
  return (
    <article ref={card} className="book-card to-read-unowned">
      <div className="book-cover-slot">
        <button
          type="button"
          className="book-cover-button"
          aria-label={`${entry.title} (not in your library yet)`}
          style={bookShape(look)}
          onClick={() => onOpenGoal(entry)}
          onPointerMove={tilt}
          onPointerLeave={untilt}
        >
          {look.cover ? (
            <span className="book-cover picture">
              <img src={look.cover} alt="" draggable={false} loading="lazy" onError={() => setPictureFailed(true)} />
            </span>
          ) : (
            <BookCover book={look} />
          )}
        </button>
      </div>
      <div className="book-badges">
        <span className="book-badge" title="Got the download? ⋯ → Import the book file">
          ＋ not in library yet
        </span>
      </div>
      <div className="book-card-text">
        <h4 className="book-card-title">{entry.title}</h4>
        {entry.author && <p className="book-card-author">{entry.author}</p>}
        <Menu label={`More for ${entry.title}`} className="book-card-menu" contextTarget={card} items={menu} />
      </div>
    </article>
  )
}
