// "Your shelves": every shown shelf with its books, each shelf folding open and shut (remembered on this
// device), its menu, and drag and drop: a book dragged within its shelf takes a new place there, dragged
// onto another shelf it moves there (and so changes its genre).
import { memo, useCallback, useEffect, useMemo, useState } from 'react'
import { Menu, type MenuItem } from '../shell/Menu'
import { BookCard, type CardBook, BookCover } from './BookCard'
import { useDropClickGuard } from './drag'
import { type Arrangement, dropAction, passOver } from './shelfDrag'
import { useShelfDrag } from './useShelfDrag'
import { VirtualGrid } from './VirtualGrid'

export interface ShelfEntry {
  id: string
  name: string
  books: CardBook[]
  manualOrder: boolean
  userCreated: boolean
  uncategorized: boolean
  shown: boolean
}

export interface ShelfActions {
  newShelf(): void
  renameShelf(shelf: ShelfEntry): void
  deleteShelf(shelf: ShelfEntry): void
  unarrangeShelf(shelf: ShelfEntry): void
  organizeShelves(): void
  autoSort(): void
  arrangeShelf(shelfId: string, bookIds: string[]): void
  moveBook(bookId: string, shelfId: string, order: string[] | null): void
}

interface Props {
  shelves: ShelfEntry[]
  busy: boolean
  actions: ShelfActions
  bookMenu: (book: CardBook) => MenuItem[]
  onOpenBook: (book: CardBook, cover: HTMLElement) => void
}

export const CARD_WIDTH = 124
export const SHELF_CARD_HEIGHT = 262
const COLLAPSED_KEY = 'leafnest.collapsedShelves'

function readCollapsed(): Set<string> {
  try {
    const list = JSON.parse(localStorage.getItem(COLLAPSED_KEY) ?? '[]')
    return new Set(Array.isArray(list) ? list.filter((id) => typeof id === 'string') : [])
  } catch {
    return new Set()
  }
}

function storeCollapsed(ids: Set<string>) {
  try {
    localStorage.setItem(COLLAPSED_KEY, JSON.stringify([...ids]))
  } catch {
    // Without storage the shelves simply open again next time.
  }
}

function arrangementOf(shelves: ShelfEntry[]): Arrangement {
  const out: Arrangement = {}
  for (const s of shelves) out[s.id] = s.books.map((b) => b.id)
  return out
}

export function ShelfList({ shelves, busy, actions, bookMenu, onOpenBook }: Props) {
  const [collapsed, setCollapsed] = useState(readCollapsed)
  const shown = useMemo(() => shelves.filter((s) => s.shown), [shelves])
  // After a drop the page keeps the dropped arrangement until the next view arrives.
  const [settled, setSettled] = useState<Arrangement | null>(null)
  useEffect(() => setSettled(null), [shelves])
  const guard = useDropClickGuard()
  const booksById = useMemo(() => new Map(shelves.flatMap((s) => s.books.map((b) => [b.id, b] as const))), [shelves])
  const { drag, ghost, onPointerDown } = useShelfDrag({
    arrangement: () => arrangementOf(shown),
    onOver: (d, target) => passOver(d.working, d.bookId, target),
    onDrop: (d, target) => {
      guard.dropped()
      const manual = (id: string) => shelves.find((s) => s.id === id)?.manualOrder ?? false
      const action = dropAction(d.original, d.working, d.bookId, target, manual)
      if (action.kind === 'arrange') {
        setSettled({ ...d.working, [action.shelfId]: action.bookIds })
        actions.arrangeShelf(action.shelfId, action.bookIds)
      } else if (action.kind === 'move') {
        setSettled({ ...d.working, [action.shelfId]: action.order ?? d.working[action.shelfId] })
        actions.moveBook(action.bookId, action.shelfId, action.order)
      }
    },
  })

  const arrangement = drag?.working ?? settled
  const drawn = useMemo(
    () =>
      arrangement
        ? shown.map((s) => ({ ...s, books: (arrangement[s.id] ?? []).flatMap((id) => booksById.get(id) ?? []) }))
        : shown,
    [arrangement, shown, booksById],
  )

  const toggle = useCallback((id: string) => {
    setCollapsed((old) => {
      const next = new Set(old)
      if (next.has(id)) next.delete(id)
      else next.add(id)
      storeCollapsed(next)
      return next
    })
  }, [])
  const anyExpanded = shown.some((s) => !collapsed.has(s.id))
  const foldAll = () => {
    const next = anyExpanded ? new Set([...collapsed, ...shown.map((s) => s.id)]) : new Set<string>()
    storeCollapsed(next)
    setCollapsed(next)
  }

  const open = useCallback(
    (book: CardBook, cover: HTMLElement) => {
      if (guard.clickAllowed()) onOpenBook(book, cover)
    },
    [guard, onOpenBook],
  )
  const dragged = drag ? booksById.get(drag.bookId) : undefined

  return (
    <section className="shelf-list" aria-labelledby="shelves-heading" onPointerDown={onPointerDown}>
      <header className="section-head shelf-list-head">
        <div>
          <h2 id="shelves-heading" className="section-title">
            Your shelves
          </h2>
          <p className="section-hint">Drag a book to reorder it, or onto another shelf to change its genre.</p>
        </div>
        <div className="section-actions">
          <button type="button" className="button ghost" onClick={foldAll}>
            {anyExpanded ? '▸ Collapse all' : '▾ Expand all'}
          </button>
          <button type="button" className="button" onClick={actions.newShelf}>
            + New shelf
          </button>
          <button type="button" className="button" disabled={busy} onClick={actions.autoSort}>
            ✨ Auto-sort
          </button>
          <button type="button" className="button" onClick={actions.organizeShelves}>
            Organize shelves
          </button>
        </div>
      </header>
      {drawn.map((shelf) => (
        <Shelf
          key={shelf.id}
          shelf={shelf}
          expanded={!collapsed.has(shelf.id)}
          dragged={drag?.bookId ?? null}
          onToggle={toggle}
          actions={actions}
          bookMenu={bookMenu}
          onOpen={open}
        />
      ))}
      {dragged && (
        <div ref={ghost} className="drag-ghost" aria-hidden="true">
          <BookCover book={dragged} />
        </div>
      )}
    </section>
  )
}

interface ShelfProps {
  shelf: ShelfEntry
  expanded: boolean
  dragged: string | null
  onToggle: (id: string) => void
  actions: ShelfActions
  bookMenu: (book: CardBook) => MenuItem[]
  onOpen: (book: CardBook, cover: HTMLElement) => void
}

const Shelf = memo(function Shelf({ shelf, expanded, dragged, onToggle, actions, bookMenu, onOpen }: ShelfProps) {
  const items: MenuItem[] = []
  if (!shelf.uncategorized) items.push({ label: 'Rename shelf…', onSelect: () => actions.renameShelf(shelf) })
  if (shelf.manualOrder) items.push({ label: 'Sort by author again', onSelect: () => actions.unarrangeShelf(shelf) })
  items.push({ label: 'Organize shelves…', onSelect: actions.organizeShelves })
  if (!shelf.uncategorized) items.push({ label: 'Delete shelf…', danger: true, onSelect: () => actions.deleteShelf(shelf) })

  return (
    <section className="shelf" aria-label={shelf.name} data-shelf-drop={shelf.id}>
      <header className="shelf-head">
        <button type="button" className="shelf-toggle" aria-expanded={expanded} onClick={() => onToggle(shelf.id)}>
          <span aria-hidden="true">{expanded ? '▾' : '▸'}</span>
          <h3>{shelf.name}</h3>
          <span className="shelf-count">{shelf.books.length}</span>
        </button>
        <span className="shelf-order">{shelf.manualOrder ? 'your order' : 'by author'}</span>
        <Menu label={`Options for the ${shelf.name} shelf`} className="shelf-menu" items={items} />
      </header>
      {expanded &&
        (shelf.books.length > 0 ? (
          <VirtualGrid
            className="shelf-books"
            items={shelf.books}
            keyOf={(b) => b.id}
            cardWidth={CARD_WIDTH}
            cardHeight={SHELF_CARD_HEIGHT}
            render={(book) => (
              <div className={`drag-card${book.id === dragged ? ' dragging' : ''}`} data-drag-book={book.id}>
                <BookCard book={book} menu={bookMenu} onOpen={onOpen} />
              </div>
            )}
          />
        ) : (
          <p className="shelf-empty">Drag a book here to put it on this shelf.</p>
        ))}
    </section>
  )
})
