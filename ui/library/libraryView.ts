// The library page's view model from the core ("library.view"): everything the page draws, in one answer,
// so that the first screen needs one call. Every rule (currently reading, order, the book to continue,
// estimates, progress, dates, search) is the core's; the page only draws these fields.
import { invokeHost } from '../bridge/host'

/** A book's place in its pages. */
export interface BookProgress {
  /** the current page, rounded, at most `total` */
  page: number
  /** the book's page count */
  total: number
  /** 1…99 while reading, 100 on the last page */
  percent: number
}

/** One book of the library list as its card draws it: the books table's columns the page shows and what
 * the core derives for it. */
export interface ViewBook {
  /** the book's id */
  id: string
  /** its title */
  title: string
  /** its author(s) as one text, "" when unknown */
  author: string | null
  /** "epub", "pdf", "mobi", "azw3", "fb2", "cbz" or "txt" */
  format: string
  /** the cover's address (loadable through the bridge's resourceUrl), null for a book without a cover */
  coverUrl: string | null
  /** the shelf name the book stands on (its genre) */
  genre: string
  /** 1 when the book's file is on this device, 0 when it is only in the reader's account */
  file_available: number
  /** page count, null until the book was laid out once */
  total_pages: number | null
  /** ISO time the book was finished, null when not finished */
  finished_at: string | null
  /** whether it counts as currently reading (opened, 5 pages read, not finished, not removed) */
  currentlyReading: boolean
  /** "Page <p> of <t>" facts, null without a current page and a page count */
  progress: BookProgress | null
  /** the reading dates line without its "📅 " ("Mar 4 → Mar 9 · 6 days", "Started Mar 4, 2025"), or null */
  datesText: string | null
}

/** One shelf of "Your shelves", with its books' ids in shelf order. */
export interface ShelfView {
  /** "genre:<slug>" for genre shelves, "shelf:<uuid>" for the reader's own */
  id: string
  /** the shelf's name (the genre of its books) */
  name: string
  /** its books' ids in shelf order: by `shelf_position` when hand-arranged, else by author and title */
  bookIds: string[]
  /** position among shelves, ascending */
  sortOrder: number
  /** true once the reader arranged its books by hand ("your order"), else "by author" */
  manualOrder: boolean
  /** a shelf the reader made */
  userCreated: boolean
  /** the Uncategorized shelf: no rename, no delete, always last */
  uncategorized: boolean
  /** false for a genre that has no shelf row yet */
  stored: boolean
  /** whether the page shows it: it has books, or the reader made it */
  shown: boolean
}

/** The ContinueCard: the book to continue, or the next book of the To Read list. */
export interface ContinueCardView {
  /** "continue" for a book being read, "upNext" for the first unfinished To Read book ("Up next from your list") */
  kind: 'continue' | 'upNext'
  /** the book's id (in `books`) */
  bookId: string
  /** the label of the chapter the reader is in (from the `chapters` argument), or null */
  chapter: string | null
  /** "Page <p> of <t> · ~2.5 h left" / "… · Last page" (continue), "<t> pages · about ~10 h at your pace" (up next), or null */
  pagesText: string | null
  /** the percent and bar of a continue book, null when unknown or up next */
  progress: BookProgress | null
  /** the button's label */
  action: 'Resume' | 'Start reading'
  /** the focus is locked on this book ("🔓 Unlock focus" in its menu) */
  focusLocked: boolean
  /** "Focus locked on this book. Your other book waits below." (or "…other <n> books wait below."), null otherwise */
  focusText: string | null
}

/** The daily goal pill. */
export interface GoalPillView {
  /** pages read today */
  pagesToday: number
  /** today's daily goal in pages, null when none is set */
  goal: number | null
  /** today's pages reached the goal */
  met: boolean
  /** current streak in days */
  streak: number
  /** "No daily goal yet", "Goal met today" or "<pages> of <goal> pages today" */
  text: string
  /** "🔥 <n>-day streak", null without a streak */
  streakText: string | null
}

/** Results of the search box (also answered alone by "library.search"). */
export interface SearchView {
  /** the query as given */
  query: string
  /** matching books in rank order; empty for no match (and for a query such as "!!") */
  bookIds: string[]
  /** "No books found", "1 book found" or "<n> books found" */
  heading: string
}

export interface LibraryView {
  /** no daily goal was ever set */
  needsGoal: boolean
  /** answered with the first view of the page (`seed`): whether the cloud is set up on this copy */
  cloudConfigured?: boolean
  /** every book of the library, newest added first */
  books: ViewBook[]
  /** every live shelf in display order (Uncategorized last); draw those with `shown` */
  shelves: ShelfView[]
  /** the currently-reading books' ids in the order shown (the continue book among them) */
  currentlyReading: string[]
  /** the reader stored an order ("your order" and "Sort by recently opened again"), else "recently opened first" */
  readingOrderSet: boolean
  /** the ContinueCard's book, null for "Pick your next book" */
  continue: ContinueCardView | null
  /** "Also reading": the currently-reading books other than the continue book, in order */
  alsoReading: string[]
  /** "Finished": finished books' ids, newest finished first */
  finished: string[]
  /** the reader's pace in pages an hour */
  pace: number
  /** "Good morning", "Reading late, Ana"… by the local hour and the reader's first name */
  greeting: string
  /** the daily goal pill's numbers and texts */
  goal: GoalPillView
  /** the search results when `query` was not blank, else null */
  search: SearchView | null
  /** how many books have no cover ("1 book has no cover" notice) */
  withoutCover: number
  /** the first book without a cover (for "Add one now"), or null */
  firstWithoutCover: string | null
  /** the To Read list in the reader's order, tidied: entries of books being read or finished are gone */
  toRead: ToReadEntry[]
}

/** One entry of the To Read list: a library book (`bookId`) or a book the reader does not own yet. */
export interface ToReadEntry {
  id: string
  /** the linked library book, null for a book not in the library */
  bookId: string | null
  title: string
  author: string
  /** a cover picture found online, for books not in the library */
  coverUrl: string | null
  printPages: number | null
  subjects: string[]
  /** the reader's goal for this book ("🎯") */
  note: string
  /** the reason "Help me choose" gave ("💬") */
  reason: string
  addedAt: string
  /** "~13 h" at the reader's pace, null when the length is unknown */
  estimate: string | null
}

/** What the page tells the core besides the store: the search text and its own stored state. */
export interface LibraryViewArgs {
  /** the first call of the page's life also creates the built-in shelves */
  seed?: boolean
  /** the search box's text; results come in `search` */
  query?: string
  /** `tomelin.focusLock` */
  focusLock?: string
  /** the book last chosen with "Continue reading" in this session */
  chosenBookId?: string
  /** `tomelin.chapterNow`: book id → chapter label */
  chapters?: Record<string, string>
  /** the ICU locale for ordering names and titles ("" = the program's) */
  locale?: string
}

/** The view; `seed` on the first call of the page's life also creates the built-in shelves. */
export function loadLibraryView(seed: boolean, args: LibraryViewArgs = {}): Promise<LibraryView> {
  return invokeHost<LibraryView>('library.view', { ...args, seed })
}

/** Search results alone, without rebuilding the view. */
export function searchLibrary(query: string): Promise<SearchView> {
  return invokeHost<SearchView>('library.search', { query })
}

// The page's writes. Each fails with the reader's message.

/** Stores the reader's order of the books being read (continue book first); [] goes back to recently opened. */
export function setReadingOrder(ids: string[]): Promise<boolean> {
  return invokeHost('library.setReadingOrder', { ids })
}

/** "Remove from Currently Reading": it comes back once a page of it is read later. */
export function hideFromReading(id: string): Promise<boolean> {
  return invokeHost('library.hideFromReading', { id })
}

/** "Mark as finished": answers the stored finished time. */
export function markFinished(id: string): Promise<string> {
  return invokeHost('library.markFinished', { id })
}

/** What the reading-dates dialog shows. */
export interface ReadingDates {
  /** the book's title */
  title: string
  /** the stored start as a local "YYYY-MM-DD" for the date field, null when none */
  startedDay: string | null
  /** the latest day the field allows: the finished day, else today */
  latestDay: string
  /** the finished date written out ("Tue, Mar 4, 2025"), null for "Not finished yet" */
  finished: string | null
  /** the "📅 " summary line's text, null when there is nothing to show */
  datesText: string | null
}

export function loadReadingDates(id: string): Promise<ReadingDates> {
  return invokeHost('library.readingDates', { id })
}

/** Saves the start ("YYYY-MM-DD" at noon local time) or clears it with "". */
export function setStarted(id: string, day: string): Promise<string | null> {
  return invokeHost('library.setStarted', { id, day })
}
