// The library page's view model from the core ("library.view"): the daily goal check, the library list and
// the shelves with their books' ids, in one answer, so that the first screen needs one call.
import { invokeHost } from '../bridge/host'
import type { LibraryBook, ShelfEntry } from './ShelfList'

export interface ShelfView {
  id: string
  name: string
  bookIds: string[]
  shown: boolean
}

export interface LibraryView {
  needsGoal: boolean
  books: LibraryBook[]
  shelves: ShelfView[]
}

/** The view; `seed` on the first call of the page's life also creates the built-in shelves. */
export function loadLibraryView(seed: boolean): Promise<LibraryView> {
  return invokeHost<LibraryView>('library.view', { seed })
}

/** Each shelf with its books, in shelf order. */
export function shelvesWithBooks(view: LibraryView): ShelfEntry[] {
  const byId = new Map(view.books.map((b) => [b.id, b]))
  return view.shelves.map(({ id, name, bookIds, shown }) => ({
    id,
    name,
    shown,
    books: bookIds.flatMap((bookId) => byId.get(bookId) ?? []),
  }))
}
