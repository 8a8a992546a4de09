// The shelf dialogs of the library: moving a book to another (or a new) shelf, and organizing the shelves
// (their order by drag or by ↑ ↓, renaming, deleting).
import { DndContext, type DragEndEvent, KeyboardSensor, useSensor } from '@dnd-kit/core'
import { SortableContext, sortableKeyboardCoordinates, useSortable, verticalListSortingStrategy } from '@dnd-kit/sortable'
import { CSS } from '@dnd-kit/utilities'
import { useEffect, useState } from 'react'
import { errorText } from '../bridge/host'
import { Dialog } from '../shell/Dialog'
import { moved, useDragSensors } from './drag'

export interface ShelfRow {
  id: string
  name: string
  count: number
  userCreated: boolean
  uncategorized: boolean
}

interface MoveProps {
  title: string
  currentShelfId: string | null
  shelves: ShelfRow[] // every live shelf, Uncategorized last
  onMove: (shelfId: string) => Promise<void>
  onCreateAndMove: (name: string) => Promise<void>
  onClose: () => void
}

export function MoveToShelfDialog({ title, currentShelfId, shelves, onMove, onCreateAndMove, onClose }: MoveProps) {
  const [name, setName] = useState('')
  const [error, setError] = useState<string | null>(null)
  const [busy, setBusy] = useState(false)

  const run = async (work: () => Promise<void>) => {
    setBusy(true)
    setError(null)
    try {
      await work()
      onClose()
    } catch (e) {
      setError(errorText(e))
      setBusy(false)
    }
  }

  return (
    <Dialog title={`Move “${title}”`} onClose={onClose}>
      <p className="dialog-text">Choose a shelf. The book’s genre changes to match, on all your devices.</p>
      <div className="move-shelves">
        {shelves.map((s) => {
          const current = s.id === currentShelfId
          return (
            <button
              key={s.id}
              type="button"
              className={`button move-shelf${current ? ' current' : ''}`}
              disabled={current || busy}
              onClick={() => void run(() => onMove(s.id))}
            >
              {s.name}
              {current && <span className="move-shelf-current">current</span>}
            </button>
          )
        })}
      </div>
      <form
        className="move-new-shelf"
        onSubmit={(e) => {
          e.preventDefault()
          if (!busy && name.trim() !== '') void run(() => onCreateAndMove(name.trim()))
        }}
      >
        <input
          type="text"
          aria-label="Or a new shelf…"
          placeholder="Or a new shelf…"
          maxLength={60}
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
        <button type="submit" className="button" disabled={busy || name.trim() === ''}>
          Create
        </button>
      </form>
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  )
}

interface OrganizeProps {
  shelves: ShelfRow[] // every live shelf in shelf order, Uncategorized last
  onReorder: (ids: string[]) => Promise<void>
  onRename: (shelf: ShelfRow) => void
  onDelete: (shelf: ShelfRow) => void
  onNewShelf: () => void
  onClose: () => void
}

export function OrganizeShelvesDialog({ shelves, onReorder, onRename, onDelete, onNewShelf, onClose }: OrganizeProps) {
  const movable = shelves.filter((s) => !s.uncategorized)
  const last = shelves.find((s) => s.uncategorized)
  // The order as the reader left it; the next view takes over when it arrives.
  const [order, setOrder] = useState(() => movable.map((s) => s.id))
  const key = movable.map((s) => s.id).join('\n')
  useEffect(() => setOrder(key ? key.split('\n') : []), [key])
  const byId = new Map(movable.map((s) => [s.id, s]))
  const rows = order.flatMap((id) => byId.get(id) ?? [])

  const sensors = useDragSensors(4)
  const keyboard = useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates })
  const place = (from: number, to: number) => {
    if (to < 0 || to >= rows.length || from === to) return
    const next = moved(
      rows.map((r) => r.id),
      from,
      to,
    )
    setOrder(next)
    void onReorder(next)
  }
  const onEnd = (e: DragEndEvent) => {
    if (!e.over) return
    place(order.indexOf(String(e.active.id)), order.indexOf(String(e.over.id)))
  }

  return (
    <Dialog title="Organize shelves" onClose={onClose} size="wide">
      <p className="dialog-text">
        Drag ⠿ (or use ↑ ↓) to change the order of the shelves on your Library page. Empty shelves are hidden from the
        Library until a book is on them, except ones you made yourself.
      </p>
      <DndContext sensors={[...sensors, keyboard]} onDragEnd={onEnd}>
        <SortableContext items={order} strategy={verticalListSortingStrategy}>
          <ul className="organize-list">
            {rows.map((s, i) => (
              <OrganizeRow
                key={s.id}
                shelf={s}
                first={i === 0}
                last={i === rows.length - 1}
                onUp={() => place(i, i - 1)}
                onDown={() => place(i, i + 1)}
                onRename={() => onRename(s)}
                onDelete={() => onDelete(s)}
              />
            ))}
          </ul>
        </SortableContext>
      </DndContext>
      {last && (
        <p className="organize-last">
          {last.name} ({last.count}) · always last
        </p>
      )}
      <div className="dialog-actions">
        <button type="button" className="button ghost" onClick={onNewShelf}>
          + New shelf
        </button>
        <button type="button" className="button primary" onClick={onClose}>
          Done
        </button>
      </div>
    </Dialog>
  )
}

interface RowProps {
  shelf: ShelfRow
  first: boolean
  last: boolean
  onUp: () => void
  onDown: () => void
  onRename: () => void
  onDelete: () => void
}

function OrganizeRow({ shelf, first, last, onUp, onDown, onRename, onDelete }: RowProps) {
  const { setNodeRef, setActivatorNodeRef, listeners, attributes, transform, transition, isDragging } = useSortable({
    id: shelf.id,
  })
  return (
    <li
      ref={setNodeRef}
      className={`organize-row${isDragging ? ' dragging' : ''}`}
      style={{ transform: CSS.Translate.toString(transform), transition }}
    >
      <button
        ref={setActivatorNodeRef}
        type="button"
        className="icon-button organize-handle"
        {...listeners}
        {...attributes}
        aria-label={`Drag to move the ${shelf.name} shelf`}
      >
        ⠿
      </button>
      <span className="organize-name">
        {shelf.name} ({shelf.count}){shelf.count === 0 && !shelf.userCreated ? ' · hidden while empty' : ''}
      </span>
      <button type="button" className="icon-button" aria-label={`Move ${shelf.name} up`} disabled={first} onClick={onUp}>
        ↑
      </button>
      <button type="button" className="icon-button" aria-label={`Move ${shelf.name} down`} disabled={last} onClick={onDown}>
        ↓
      </button>
      <button type="button" className="button ghost" onClick={onRename}>
        Rename
      </button>
      <button type="button" className="button ghost danger" onClick={onDelete}>
        Delete
      </button>
    </li>
  )
}
