// The library page's view model from the core ("library.view"): the daily goal check, the library list and
// the shelves with their books' ids, in one answer, so that the first screen needs one call.
import { invokeHost } from '../bridge/host'
import type { BookRow } from './pageModel'

export interface ShelfView {
  id: string
  name: string
  bookIds: string[]
  shown: boolean
}

export interface LibraryView {
  needsGoal: boolean
  books: BookRow[]
  shelves: ShelfView[]
}

/** The view; `seed` on the first call of the page's life also creates the built-in shelves. */
export function loadLibraryView(seed: boolean): Promise<LibraryView> {
  return invokeHost<LibraryView>('library.view', { seed })
}
