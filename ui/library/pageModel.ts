// The core's library view turned into what the page's parts draw: cards by book id, the shelves with their
// cards, and the shelf rows of the shelf dialogs. Nothing is decided here; the core's answer is only
// reshaped.
import { resourceUrl } from '../bridge/host'
import type { CardBook } from './BookCard'
import type { LibraryView, ViewBook } from './libraryView'
import type { ShelfRow } from './ShelfDialogs'
import type { ShelfEntry } from './ShelfList'

export interface PageModel {
  cards: Map<string, CardBook>
  shelves: ShelfEntry[]
  shelfRows: ShelfRow[] // every stored live shelf, Uncategorized last
  shelfOfBook: Map<string, string>
}

export function cardOf(row: ViewBook): CardBook {
  return {
    id: row.id,
    title: row.title,
    author: row.author,
    format: row.format,
    cover: row.coverUrl ? resourceUrl(row.coverUrl) : null,
    genre: row.genre || null,
    fileAvailable: row.file_available !== 0,
    finished: !!row.finished_at,
    datesText: row.datesText ?? null,
    progress: row.progress ?? null,
    currentlyReading: row.currentlyReading,
    pages: row.total_pages,
  }
}

export function pageModel(view: LibraryView): PageModel {
  const cards = new Map<string, CardBook>()
  for (const row of view.books) cards.set(row.id, cardOf(row))
  const shelfOfBook = new Map<string, string>()
  const shelves: ShelfEntry[] = []
  const shelfRows: ShelfRow[] = []
  for (const s of view.shelves) {
    for (const id of s.bookIds) shelfOfBook.set(id, s.id)
    shelves.push({
      id: s.id,
      name: s.name,
      books: s.bookIds.flatMap((id) => cards.get(id) ?? []),
      manualOrder: s.manualOrder,
      userCreated: s.userCreated,
      uncategorized: s.uncategorized,
      shown: s.shown,
    })
    if (s.stored)
      shelfRows.push({
        id: s.id,
        name: s.name,
        count: s.bookIds.length,
        userCreated: s.userCreated,
        uncategorized: s.uncategorized,
      })
  }
  return { cards, shelves, shelfRows, shelfOfBook }
}
