// "Also reading": the other books being read, in a row the reader can put in order by dragging a card.
import { closestCenter, DndContext } from '@dnd-kit/core'
import { horizontalListSortingStrategy, SortableContext, useSortable } from '@dnd-kit/sortable'
import { CSS } from '@dnd-kit/utilities'
import { useCallback } from 'react'
import { Menu, type MenuItem } from '../shell/Menu'
import { BookCard, type CardBook } from './BookCard'
import { useDraggedOrder } from './drag'

interface Props {
  books: CardBook[]
  ownOrder: boolean
  menu: (book: CardBook) => MenuItem[]
  onOpen: (book: CardBook, cover: HTMLElement) => void
  // The row's new order after a drop.
  onReorder: (ids: string[]) => void
  onRecentFirst: () => void
}

const CARD_OPTIONS = { genre: true, progress: true, dates: true }

export function AlsoReading({ books, ownOrder, menu, onOpen, onReorder, onRecentFirst }: Props) {
  const { order, dragging, context, clickAllowed } = useDraggedOrder(
    books.map((b) => b.id),
    onReorder,
  )
  const byId = new Map(books.map((b) => [b.id, b]))
  const shown = order.flatMap((id) => byId.get(id) ?? [])
  const open = useCallback(
    (book: CardBook, cover: HTMLElement) => {
      if (clickAllowed()) onOpen(book, cover)
    },
    [clickAllowed, onOpen],
  )

  return (
    <section className="also-reading" aria-labelledby="also-reading-heading">
      <header className="section-head">
        <div>
          <h2 id="also-reading-heading" className="section-title">
            Also reading<span className="section-count">{books.length}</span>
          </h2>
          <p className="section-hint">{ownOrder ? 'your order' : 'recently opened first'}</p>
        </div>
        {ownOrder && (
          <Menu
            label="Options for Currently Reading"
            items={[{ label: 'Sort by recently opened again', onSelect: onRecentFirst }]}
          />
        )}
      </header>
      <DndContext collisionDetection={closestCenter} {...context}>
        <SortableContext items={order} strategy={horizontalListSortingStrategy}>
          <ul className="also-reading-row">
            {shown.map((book) => (
              <SortableCard key={book.id} book={book} dragging={dragging === book.id} menu={menu} onOpen={open} />
            ))}
          </ul>
        </SortableContext>
      </DndContext>
    </section>
  )
}

interface CardProps {
  book: CardBook
  dragging: boolean
  menu: (book: CardBook) => MenuItem[]
  onOpen: (book: CardBook, cover: HTMLElement) => void
}

function SortableCard({ book, dragging, menu, onOpen }: CardProps) {
  const { setNodeRef, listeners, transform, transition } = useSortable({ id: book.id })
  return (
    <li
      ref={setNodeRef}
      className={`also-reading-card${dragging ? ' dragging' : ''}`}
      style={{ transform: CSS.Translate.toString(transform), transition }}
      {...listeners}
    >
      <BookCard book={book} menu={menu} options={CARD_OPTIONS} onOpen={onOpen} />
    </li>
  )
}
