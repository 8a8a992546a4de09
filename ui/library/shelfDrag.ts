// Dragging books between and within shelves. While a book is dragged the page shows a working arrangement
// (shelf id → the ids of its books as shown): passing over another shelf takes the book there at once.
// The drop then decides what the core is asked to do.

export type Arrangement = Record<string, string[]>

/** Drop target ids of whole shelves; every other target id is a book card's. */
export const SHELF_DROP = 'shelf-drop:'

export function shelfDropId(shelfId: string): string {
  return SHELF_DROP + shelfId
}

export function shelfOf(arrangement: Arrangement, bookId: string): string | null {
  for (const [shelfId, ids] of Object.entries(arrangement)) if (ids.includes(bookId)) return shelfId
  return null
}

/** The shelf a target belongs to: a card's shelf, or the shelf of a "shelf-drop:" id. */
function targetShelf(arrangement: Arrangement, targetId: string): string | null {
  if (targetId.startsWith(SHELF_DROP)) {
    const id = targetId.slice(SHELF_DROP.length)
    return id in arrangement ? id : null
  }
  return shelfOf(arrangement, targetId)
}

/**
 * The book passes over a target: when the target is on another shelf than the one now holding the book,
 * the book moves there, before the card it is over or at the end of the shelf. Otherwise nothing changes.
 */
export function passOver(arrangement: Arrangement, bookId: string, targetId: string): Arrangement {
  const from = shelfOf(arrangement, bookId)
  const to = targetShelf(arrangement, targetId)
  if (from === null || to === null || from === to) return arrangement
  const target = arrangement[to].filter((id) => id !== bookId)
  const at = targetId.startsWith(SHELF_DROP) ? target.length : target.indexOf(targetId)
  target.splice(at < 0 ? target.length : at, 0, bookId)
  return { ...arrangement, [from]: arrangement[from].filter((id) => id !== bookId), [to]: target }
}

export type DropAction =
  | { kind: 'none' }
  | { kind: 'arrange'; shelfId: string; bookIds: string[] }
  | { kind: 'move'; bookId: string; shelfId: string; order: string[] | null }

/**
 * The drop on `targetId` (null: over nothing). `manual` tells which shelves are arranged by hand: a book
 * dropped on one of those lands where it was dropped, elsewhere it joins the author order.
 */
export function dropAction(
  original: Arrangement,
  working: Arrangement,
  bookId: string,
  targetId: string | null,
  manual: (shelfId: string) => boolean,
): DropAction {
  const before = shelfOf(original, bookId)
  if (targetId === null || before === null) return { kind: 'none' }
  const now = shelfOf(working, bookId)
  if (now === null) return { kind: 'none' }
  let list = working[now]
  const from = list.indexOf(bookId)
  const to = list.indexOf(targetId)
  if (to >= 0 && to !== from) {
    list = list.slice()
    list.splice(from, 1)
    list.splice(to, 0, bookId)
  }
  if (now === before) {
    const same = list.length === original[before].length && list.every((id, i) => id === original[before][i])
    return same ? { kind: 'none' } : { kind: 'arrange', shelfId: now, bookIds: list }
  }
  return { kind: 'move', bookId, shelfId: now, order: manual(now) ? list : null }
}
