// The library screen, the program's home: the header with the search, the "Add books" menu and the
// reader's menu; then the empty library, the search results, or the home card, "Also reading", the shelves
// and the finished books; around them the batch flow of adding books (progress, summary notice, title
// check, the drop overlay), the book and shelf dialogs, and the notices of every action. The core answers
// everything the page draws in one view; the page draws it and sends the reader's changes back as commands.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react'
import { errorText, invokeHost, onHostEvent } from '../bridge/host'
import { hasFeature } from '../shell/features'
import { toggleShortcuts } from '../shell/KeyboardShortcuts'
import { trophyRoomMenuItems } from '../progress/TrophyRoomMenuItem'
import { Menu, type MenuItem } from '../shell/Menu'
import { AlsoReading } from './AlsoReading'
import { AddCoverContext, type CardBook } from './BookCard'
import { FinishedBooks, SearchResults } from './BookGrids'
import { ContinueCard } from './ContinueCard'
import { ProgressNotice, SummaryNotice } from './ImportNotices'
import {
  hideFromReading,
  type LibraryView,
  loadLibraryView,
  markFinished,
  type SearchView,
  searchLibrary,
  setReadingOrder,
} from './libraryView'
import { focusLock, libraryViewArgs, setFocusLock } from './pageState'
import { ReadingDatesDialog } from './ReadingDatesDialog'
import { NameDialog } from './NameDialog'
import { pageModel } from './pageModel'
import { confirmAndRemoveBook } from './removeBook'
import { MoveToShelfDialog, OrganizeShelvesDialog, type ShelfRow } from './ShelfDialogs'
import { type ShelfActions, type ShelfEntry, ShelfList } from './ShelfList'
import { deleteShelfMessage, markFinishedMessage } from './shelfTexts'
import { COVER_NOTICE_TEXT, coverNoticeTitle, coverPromptHidden, hideCoverPrompt } from './coverNotice'
import { type LibraryNotice, NotificationsButton } from './NotificationsButton'
import { TitleCheckDialog } from './TitleCheckDialog'
import { refreshTomelin, useUpdateNotice } from './updates/useUpdateNotice'
import { AUTO_SORT_VERSION, useLibraryTasks } from './useLibraryTasks'
import { usePictureEditing } from './usePictureEditing'
import { ProfileAvatar, useProfilePicture } from './ProfilePicture'
import { SyncBadge, useSyncStatus } from '../sync/SyncBadge'
import { syncLabel, syncNow } from '../sync/syncStatus'
import { useBookLooks } from './bookLooks'
import { rememberCover } from './openingAnimation'
import '@fontsource-variable/literata'
import '@fontsource-variable/fraunces'
import '@fontsource-variable/fredoka'
import './library.css'
import { BookStudySection } from '../study/BookStudySection'
import { useFocusPlaylist } from '../study/focusPlaylist'
import { StudyScheduleDialog } from '../study/StudyScheduleDialog'
import { completeStudy, dateTimeText, type StudyBook, studyBooks } from '../study/studyPlans'
import { HelpMeChooseDialog } from './HelpMeChooseDialog'
import { SuggestBooksDialog } from './SuggestBooksDialog'
import { AddToReadDialog, EntryGoalDialog } from './ToReadDialogs'
import { type ToReadActions, ToReadSection } from './ToReadSection'
import type { ToReadEntry } from './libraryView'
import {
  addBookToRead,
  addToRead,
  moveToReadToTop,
  removeBookFromToRead,
  removeFromToRead,
  reorderToRead,
  setToReadNote,
} from './toRead'

// The first view, when the root already read it at start: the page then draws at once.
export type FirstLibraryView = { kind: 'ready'; view: LibraryView } | { kind: 'failed'; message: string }

interface Props {
  refreshKey: number
  firstView?: FirstLibraryView | null
  onOpenStats: () => void
  onOpenTrophies?: () => void
  onOpenSettings: () => void
  onOpenBook: (bookId: string) => void
  onStudyBook?: (bookId: string) => void
}

type Body = { kind: 'loading' } | FirstLibraryView

// The one dialog of the page that is open (the organize dialog may stay open under a name dialog).
type OpenDialog =
  | { kind: 'newShelf' }
  | { kind: 'renameShelf'; shelf: { id: string; name: string } }
  | { kind: 'renameBook'; book: CardBook }
  | { kind: 'move'; book: CardBook }
  | { kind: 'dates'; book: CardBook }
  | { kind: 'study'; book: CardBook; justFinished: boolean }
  | { kind: 'addToRead' }
  | { kind: 'entryGoal'; entry: ToReadEntry }
  | { kind: 'helpMeChoose' }
  | { kind: 'suggest' }

const FOLLOW_LOCAL_WRITES_MS = 4000
const LOCAL_WRITE_RELOAD_MS = 300
const SYNCED_LIBRARY_TABLES = ['books', 'shelves', 'settings', 'pages_read', 'reading_positions']
export const BOOK_TITLE_LIMIT = 200

// Runs `then` after the events already queued (a message turn, which a test's paused clock does not hold).
function afterEventTurn(then: () => void) {
  const channel = new MessageChannel()
  channel.port1.onmessage = () => {
    channel.port1.close()
    then()
  }
  channel.port2.postMessage(0)
}

export function LibraryPage({
  refreshKey,
  firstView,
  onOpenStats,
  onOpenTrophies,
  onOpenSettings,
  onOpenBook,
  onStudyBook,
}: Props) {
  const [body, setBody] = useState<Body>(firstView ?? { kind: 'loading' })
  // The root's first view was read with the built-in shelves seeded.
  const seeded = useRef(!!firstView)
  const started = useRef(false)
  // The page's own commands: the writes they report are followed by the page itself. A report reaches the
  // page no later than the command's answer, so the count drops a turn of the event loop after the answer.
  // The root's first view (it seeded the shelves) counts as one until the page is up.
  const ownCommands = useRef(firstView ? 1 : 0)
  const own = useCallback(async <T,>(work: () => Promise<T>): Promise<T> => {
    ownCommands.current++
    try {
      return await work()
    } finally {
      afterEventTurn(() => ownCommands.current--)
    }
  }, [])
  useEffect(() => {
    if (firstView) afterEventTurn(() => ownCommands.current--)
  }, [firstView])

  // The book last chosen with "Continue reading" in this page's life.
  const chosen = useRef<string | null>(null)
  const [study, setStudy] = useState<StudyBook[]>([])
  const loadStudy = useCallback(() => {
    own(studyBooks).then(setStudy, () => console.error('Could not read the study plans'))
  }, [own])
  const reload = useCallback(async () => {
    loadStudy()
    try {
      const view = await own(() => loadLibraryView(!seeded.current, libraryViewArgs(chosen.current)))
      seeded.current = true
      setBody({ kind: 'ready', view })
    } catch (e) {
      setBody({ kind: 'failed', message: errorText(e) })
    }
  }, [own, loadStudy])
  // The root's first view comes without the study plans.
  useEffect(() => loadStudy(), [loadStudy])

  const tasks = useLibraryTasks(reload)
  const pictures = usePictureEditing(reload)
  const profilePicture = useProfilePicture()
  const sync = useSyncStatus()
  const looks = useBookLooks()
  const focusPlaylist = useFocusPlaylist()
  const { pickCover, restoreOwnCover } = pictures
  const { busy, sortLibrary, showNotice } = tasks
  const [dialog, setDialog] = useState<OpenDialog | null>(null)
  const [organizing, setOrganizing] = useState(false)

  // First appearance: load, fix placeholder titles (reloading when any changed), then sort when due.
  useEffect(() => {
    if (started.current) return
    started.current = true
    const drawn = seeded.current
    void (async () => {
      if (!drawn) await reload()
      try {
        const fixed = await own(() => invokeHost<number>('library.repairTitles'))
        if (fixed > 0) await reload()
      } catch {
        console.error('Could not fix book titles')
      }
      let version: unknown = null
      try {
        version = await own(() => invokeHost('settings.get', { key: 'auto_sort_version' }))
      } catch (e) {
        console.error('Could not read the sort version', e)
      }
      if (version !== AUTO_SORT_VERSION) await own(sortLibrary)
    })()
  }, [reload, sortLibrary, own])

  // For its first seconds the page follows every local write of others (what the program writes as it
  // starts, a first sync's rows): each one schedules a reload a moment after the last. Other devices'
  // changes arrive as sync reports.
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null
    const offLocal = onHostEvent('local-change', () => {
      if (ownCommands.current > 0) return
      if (timer) clearTimeout(timer)
      timer = setTimeout(() => {
        timer = null
        void reload()
      }, LOCAL_WRITE_RELOAD_MS)
    })
    const stopFollowing = setTimeout(offLocal, FOLLOW_LOCAL_WRITES_MS)
    const offSync = onHostEvent('sync-changed', (tables) => {
      const changed = Array.isArray(tables) ? (tables as string[]) : []
      if (changed.some((t) => SYNCED_LIBRARY_TABLES.includes(t))) void reload()
    })
    return () => {
      offLocal()
      offSync()
      clearTimeout(stopFollowing)
      if (timer) clearTimeout(timer)
    }
  }, [reload])

  const firstKey = useRef(refreshKey)
  useEffect(() => {
    if (refreshKey !== firstKey.current) void reload()
  }, [refreshKey, reload])

  const noticeOf = useCallback((message: string) => showNotice({ added: 0, notes: [message] }), [showNotice])

  // Every action: run it, reload, and show its failure as a notice.
  const act = useCallback(
    async (work: () => Promise<unknown>) => {
      try {
        await own(work)
      } catch (e) {
        noticeOf(errorText(e))
      }
      await reload()
    },
    [own, reload, noticeOf],
  )
  // A dialog's save: the failure stays with the dialog (its error line), the view reloads after success.
  const save = useCallback(
    async (work: () => Promise<unknown>) => {
      await own(work)
      await reload()
    },
    [own, reload],
  )

  const model = useMemo(() => (body.kind === 'ready' ? pageModel(body.view) : null), [body])
  const bookCount = model?.cards.size ?? 0

  const askDeleteShelf = useCallback(
    async (shelf: { id: string; name: string; count: number }) => {
      let yes = false
      try {
        yes = await invokeHost<boolean>('plugin:dialog|ask', {
          title: 'Delete shelf',
          kind: 'warning',
          okLabel: 'Delete shelf',
          cancelLabel: 'Keep',
          message: deleteShelfMessage(shelf.name, shelf.count),
        })
      } catch (e) {
        noticeOf(errorText(e))
        return
      }
      if (yes) await act(() => invokeHost('shelves.delete', { id: shelf.id }))
    },
    [act, noticeOf],
  )

  const shelfActions = useMemo<ShelfActions>(
    () => ({
      newShelf: () => setDialog({ kind: 'newShelf' }),
      renameShelf: (shelf: ShelfEntry) => setDialog({ kind: 'renameShelf', shelf }),
      deleteShelf: (shelf: ShelfEntry) => void askDeleteShelf({ ...shelf, count: shelf.books.length }),
      unarrangeShelf: (shelf: ShelfEntry) => void act(() => invokeHost('shelves.unarrange', { shelfId: shelf.id })),
      organizeShelves: () => setOrganizing(true),
      autoSort: () => void sortLibrary(),
      arrangeShelf: (shelfId, bookIds) => void act(() => invokeHost('shelves.arrange', { shelfId, bookIds })),
      moveBook: (bookId, shelfId, order) => void act(() => invokeHost('shelves.moveBook', { bookId, shelfId, order })),
    }),
    [act, askDeleteShelf, sortLibrary],
  )

  const removeBook = useCallback(
    async (book: CardBook) => {
      try {
        if (!(await own(() => confirmAndRemoveBook(book)))) return
      } catch (e) {
        noticeOf(errorText(e))
      }
      await reload()
    },
    [own, reload, noticeOf],
  )

  const view = body.kind === 'ready' ? body.view : null
  const toRead = useMemo(() => view?.toRead ?? [], [view])
  const toReadBooks = useMemo(() => new Set(toRead.flatMap((e) => (e.bookId ? [e.bookId] : []))), [toRead])
  const continueId = view?.continue?.kind === 'continue' ? view.continue.bookId : null

  const continueWith = useCallback(
    (book: CardBook) => {
      const locked = focusLock()
      const lockedBook = locked ? model?.cards.get(locked) : undefined
      if (lockedBook?.currentlyReading && locked !== book.id) {
        showNotice({ added: 0, notes: [], message: `🔒 Focus is locked on “${lockedBook.title}”. Unlock it to switch books.` })
        return
      }
      chosen.current = book.id
      void reload()
    },
    [model, reload, showNotice],
  )
  const lock = useCallback(
    (book: CardBook | null) => {
      setFocusLock(book?.id ?? null)
      if (book) window.scrollTo({ top: 0 })
      void reload()
    },
    [reload],
  )
  const askMarkFinished = useCallback(
    async (book: CardBook) => {
      let yes = false
      try {
        yes = await invokeHost<boolean>('plugin:dialog|ask', {
          title: 'Mark as finished',
          kind: 'info',
          okLabel: 'Mark as finished',
          cancelLabel: 'Cancel',
          message: markFinishedMessage(book.title),
        })
      } catch (e) {
        noticeOf(errorText(e))
        return
      }
      if (yes) {
        await act(() => markFinished(book.id))
        setDialog({ kind: 'study', book, justFinished: true })
      }
    },
    [act, noticeOf],
  )
  const markStudied = useCallback(
    async (book: CardBook) => {
      try {
        const { next } = await own(() => completeStudy(book.id))
        showNotice({
          added: 0,
          notes: [],
          message: next
            ? `✅ Studied “${book.title}”. Next: ${next.label} on ${dateTimeText(next.at)}.`
            : `✅ Studied “${book.title}”. That was its last planned study time.`,
        })
      } catch (e) {
        noticeOf(errorText(e))
      }
      await reload()
    },
    [own, reload, noticeOf, showNotice],
  )
  const studyOf = useMemo(() => new Map(study.map((b) => [b.id, b])), [study])

  // The book menu: each item only where it applies; the items of features still to come are left out.
  const bookMenu = useCallback(
    (book: CardBook): MenuItem[] => {
      const items: MenuItem[] = []
      const lockedHere = focusLock() === book.id
      if (book.currentlyReading) {
        if (lockedHere) items.push({ label: '🔓 Unlock focus', onSelect: () => lock(null) })
        if (!lockedHere && book.id !== continueId) items.push({ label: 'Continue reading', onSelect: () => continueWith(book) })
        if (!lockedHere) items.push({ label: '🔒 Lock in focus', onSelect: () => lock(book) })
      }
      items.push({ label: 'Rename…', onSelect: () => setDialog({ kind: 'renameBook', book }) })
      items.push({
        label: book.cover ? 'Change cover picture…' : 'Add cover picture…',
        onSelect: () => pickCover(book.id),
      })
      if (book.cover) items.push({ label: 'Use the book’s own cover', onSelect: () => void restoreOwnCover(book.id) })
      items.push({ label: 'Move to shelf…', onSelect: () => setDialog({ kind: 'move', book }) })
      if (book.currentlyReading)
        items.push({ label: 'Remove from Currently Reading', onSelect: () => void act(() => hideFromReading(book.id)) })
      if (!book.finished) items.push({ label: 'Mark as finished…', onSelect: () => void askMarkFinished(book) })
      const planned = studyOf.get(book.id)
      if (planned?.next?.due) items.push({ label: 'Mark as studied', onSelect: () => void markStudied(book) })
      if (book.finished || planned)
        items.push({ label: 'Study schedule…', onSelect: () => setDialog({ kind: 'study', book, justFinished: false }) })
      if (toReadBooks.has(book.id))
        items.push({ label: 'Remove from To Read', onSelect: () => void act(() => removeBookFromToRead(book.id)) })
      else items.push({ label: 'Add to To Read', onSelect: () => void act(() => addBookToRead(book.id)) })
      items.push({ label: 'Reading dates…', onSelect: () => setDialog({ kind: 'dates', book }) })
      items.push({ label: 'Remove from library', danger: true, onSelect: () => void removeBook(book) })
      return items
    },
    [removeBook, continueId, continueWith, lock, act, askMarkFinished, pickCover, restoreOwnCover, studyOf, markStudied, toReadBooks],
  )

  const toReadActions = useMemo<ToReadActions>(
    () => ({
      add: () => setDialog({ kind: 'addToRead' }),
      helpMeChoose: () => setDialog({ kind: 'helpMeChoose' }),
      suggest: () => setDialog({ kind: 'suggest' }),
      reorder: (ids) => void act(() => reorderToRead(ids)),
      importFile: (entry) => void tasks.chooseFileFor(entry),
      moveToTop: (entry) => void act(() => moveToReadToTop(entry.id)),
      editGoal: (entry) => setDialog({ kind: 'entryGoal', entry }),
      remove: (entry) => void act(() => removeFromToRead(entry.id)),
    }),
    [act, tasks.chooseFileFor],
  )

  // Search: while the box holds text the page shows only the results, which the core ranks.
  const updateNotice = useUpdateNotice()
  const [coverPromptOff, setCoverPromptOff] = useState(coverPromptHidden)
  const notices = useMemo(() => {
    const list: LibraryNotice[] = updateNotice ? [updateNotice] : []
    const withoutCover = model ? [...model.cards.values()].filter((card) => !card.cover) : []
    if (withoutCover.length > 0 && !coverPromptOff) {
      list.push({
        id: 'covers',
        icon: '🖼',
        title: coverNoticeTitle(withoutCover.length),
        text: COVER_NOTICE_TEXT,
        actions: [
          { label: 'Add one now', primary: true, onSelect: () => pickCover(withoutCover[0].id) },
          {
            label: 'Don’t show again',
            primary: false,
            onSelect: () => {
              hideCoverPrompt()
              setCoverPromptOff(true)
            },
          },
        ],
      })
    }
    return list
  }, [updateNotice, model, coverPromptOff, pickCover])
  const [query, setQuery] = useState('')
  const [search, setSearch] = useState<SearchView | null>(null)
  const searchBox = useRef<HTMLInputElement>(null)
  const searching = query.trim() !== ''
  useEffect(() => {
    if (!searching) {
      setSearch(null)
      return
    }
    let live = true
    searchLibrary(query).then(
      (results) => live && setSearch(results),
      (e) => live && noticeOf(errorText(e)),
    )
    return () => {
      live = false
    }
  }, [query, searching, view, noticeOf])
  const clearSearch = useCallback(() => setQuery(''), [])
  useEffect(() => {
    if (!hasFeature('librarySearch')) return
    const onKey = (e: KeyboardEvent) => {
      const box = searchBox.current
      if (!box || document.querySelector('[data-dialog]')) return
      const active = document.activeElement
      const typing =
        active instanceof HTMLInputElement || active instanceof HTMLTextAreaElement || (active as HTMLElement | null)?.isContentEditable
      const find = (e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === 'f'
      if (!find && !(e.key === '/' && !typing && !e.ctrlKey && !e.metaKey && !e.altKey)) return
      e.preventDefault()
      box.focus()
      box.select()
    }
    window.addEventListener('keydown', onKey)
    return () => window.removeEventListener('keydown', onKey)
  }, [])

  const openBook = useCallback(
    (book: CardBook, cover?: HTMLElement) => {
      if (cover) rememberCover(book.id, cover, { title: book.title, author: book.author, picture: book.cover })
      onOpenBook(book.id)
    },
    [onOpenBook],
  )
  const closeNotice = useCallback(() => showNotice(null), [showNotice])
  // The study dialog's next book: the first To Read entry that is not the book just studied.
  const nextToRead = (bookId: string) => {
    const entry = toRead.find((e) => e.bookId !== bookId)
    if (!entry) return null
    const linked = entry.bookId
    return { title: entry.title, author: entry.author, start: linked ? () => onOpenBook(linked) : null }
  }
  const closeDialog = useCallback(() => setDialog(null), [])

  return (
    <AddCoverContext.Provider value={pickCover}>
      <div
      className="screen library-page"
      data-book-style={looks.bookStyle}
      data-wooden={looks.woodenShelves ? '' : undefined}
      data-home-look={looks.homeLook}
    >
        <header className="screen-header library-header">
          <div className="brand">
            <img src="/brand/tomely-logo.png" alt="" width={32} height={32} />
            <span>Tomelin</span>
          </div>
          {hasFeature('librarySearch') && bookCount > 0 && (
            <input
              ref={searchBox}
              type="search"
              className="library-search"
              placeholder="Search title, author or shelf  (Ctrl+F)"
              aria-label="Search your books"
              value={query}
              onChange={(e) => setQuery(e.target.value)}
              onKeyDown={(e) => {
                if (e.key !== 'Escape') return
                e.preventDefault()
                setQuery('')
                e.currentTarget.blur()
              }}
            />
          )}
          <div className="header-actions">
            <SyncBadge />
            <NotificationsButton notices={notices} />
            <Menu
              label="Add books"
              className="primary add-books-button"
              disabled={busy}
              buttonContent={
                <>
                  <span aria-hidden="true" className="add-books-plus">
                    +
                  </span>
                  Add books
                </>
              }
              items={[
                {
                  label: '📄 Choose book files…',
                  hint: 'Pick as many as you like: Ctrl+A selects them all',
                  onSelect: () => void tasks.chooseFiles(),
                },
                {
                  label: '📁 Add a whole folder…',
                  hint: 'Every book in it and its subfolders',
                  onSelect: () => void tasks.chooseFolder(),
                },
              ]}
            />
            <Menu
              label="Your menu"
              className="profile-menu-button"
              title="Your menu"
              buttonContent={<ProfileAvatar picture={profilePicture} />}
              items={[
                { label: 'Stats', onSelect: onOpenStats },
                ...trophyRoomMenuItems(onOpenTrophies),
                ...focusPlaylist.menuItems,
                ...(sync
                  ? [{ label: syncLabel(sync, Date.now()), hint: 'Click to sync now', onSelect: () => void syncNow().catch(() => {}) }]
                  : []),
                { label: 'Keyboard shortcuts', hint: 'Press ?', onSelect: toggleShortcuts },
                {
                  label: 'Refresh Tomelin',
                  hint: 'Reads everything fresh; restarts into a newer Tomelin if one was installed',
                  onSelect: () => void refreshTomelin(),
                },
                { label: 'Settings', hint: 'Home style, appearance, goals', onSelect: onOpenSettings },
              ]}
            />
          </div>
        </header>

        <main className={`library-body${bookCount > 0 ? ' has-books' : ''}`}>
          {body.kind === 'loading' && <p className="library-loading">Loading…</p>}
          {body.kind === 'failed' && <p className="library-failed">Couldn't open the library: {body.message}</p>}
          {model && bookCount === 0 && (
            <div className="empty-library">
              <div className="empty-shelf" aria-hidden="true">
                <span />
                <span />
                <span />
              </div>
              <h1>Your shelf is waiting</h1>
              <p className="empty-library-lead">Add your first book</p>
              <p className="empty-library-text">
                Drag books (or a whole folder of them) onto this window, or choose them here. EPUB, PDF, MOBI, AZW3, FB2,
                CBZ and TXT files work.
              </p>
              <div className="empty-library-actions">
                <button type="button" className="button primary" disabled={busy} onClick={() => void tasks.chooseFiles()}>
                  <span aria-hidden="true">📄</span>
                  Add books
                </button>
                <button type="button" className="button" disabled={busy} onClick={() => void tasks.chooseFolder()}>
                  <span aria-hidden="true">📁</span>
                  Add a folder
                </button>
              </div>
            </div>
          )}
          {model && view && bookCount > 0 && searching && search && (
            <div className="library-sections">
              <SearchResults
                search={search}
                books={search.bookIds.flatMap((id) => model.cards.get(id) ?? [])}
                onClear={clearSearch}
                menu={bookMenu}
                onOpen={openBook}
              />
            </div>
          )}
          {model && view && bookCount > 0 && !searching && (
            <div className="library-sections">
              <ContinueCard
                greeting={view.greeting}
                card={view.continue}
                book={view.continue ? (model.cards.get(view.continue.bookId) ?? null) : null}
                goal={view.goal}
                menu={bookMenu}
                onOpen={openBook}
                onOpenStats={onOpenStats}
                onUnlock={() => lock(null)}
              />
              {view.alsoReading.length > 0 && (
                <AlsoReading
                  books={view.alsoReading.flatMap((id) => model.cards.get(id) ?? [])}
                  ownOrder={view.readingOrderSet}
                  menu={bookMenu}
                  onOpen={openBook}
                  onReorder={(ids) => void act(() => setReadingOrder(continueId ? [continueId, ...ids] : ids))}
                  onRecentFirst={() => void act(() => setReadingOrder([]))}
                />
              )}
              <ToReadSection entries={toRead} cards={model.cards} actions={toReadActions} onOpen={openBook} />
              <BookStudySection books={study} cards={model.cards} onStudy={(id) => (onStudyBook ?? onOpenBook)(id)} />
              <ShelfList
                shelves={model.shelves}
                busy={busy}
                actions={shelfActions}
                bookMenu={bookMenu}
                onOpenBook={openBook}
              />
              {view.finished.length > 0 && (
                <FinishedBooks books={view.finished.flatMap((id) => model.cards.get(id) ?? [])} menu={bookMenu} onOpen={openBook} />
              )}
            </div>
          )}
        </main>

        {dialog?.kind === 'newShelf' && (
          <NameDialog
            title="New shelf"
            saveLabel="Create shelf"
            onClose={closeDialog}
            onSave={(name) => save(() => invokeHost('shelves.create', { name }))}
          />
        )}
        {dialog?.kind === 'renameShelf' && (
          <NameDialog
            title={`Rename “${dialog.shelf.name}”`}
            saveLabel="Rename"
            initial={dialog.shelf.name}
            onClose={closeDialog}
            onSave={(name) => save(() => invokeHost('shelves.rename', { id: dialog.shelf.id, name }))}
          />
        )}
        {dialog?.kind === 'renameBook' && (
          <NameDialog
            title={`Rename “${dialog.book.title}”`}
            saveLabel="Rename"
            initial={dialog.book.title}
            placeholder="Book title"
            limit={BOOK_TITLE_LIMIT}
            onClose={closeDialog}
            onSave={async (title) => {
              if (title !== dialog.book.title) await save(() => invokeHost('library.rename', { id: dialog.book.id, title }))
            }}
          />
        )}
        {dialog?.kind === 'move' && model && (
          <MoveToShelfDialog
            title={dialog.book.title}
            currentShelfId={model.shelfOfBook.get(dialog.book.id) ?? null}
            shelves={model.shelfRows}
            onClose={closeDialog}
            onMove={(shelfId) => save(() => invokeHost('shelves.moveBook', { bookId: dialog.book.id, shelfId }))}
            onCreateAndMove={(name) =>
              save(async () => {
                const { shelfId } = await invokeHost<{ shelfId: string }>('shelves.create', { name })
                await invokeHost('shelves.moveBook', { bookId: dialog.book.id, shelfId })
              })
            }
          />
        )}
        {dialog?.kind === 'dates' && (
          <ReadingDatesDialog bookId={dialog.book.id} onClose={closeDialog} onSaved={reload} />
        )}
        {dialog?.kind === 'study' && (
          <StudyScheduleDialog
            book={dialog.book}
            justFinished={dialog.justFinished}
            next={nextToRead(dialog.book.id)}
            onClose={closeDialog}
            onSaved={() => void reload()}
          />
        )}
        {dialog?.kind === 'addToRead' && (
          <AddToReadDialog onClose={closeDialog} onAdd={(fields) => save(() => addToRead(fields))} />
        )}
        {dialog?.kind === 'entryGoal' && (
          <EntryGoalDialog
            entry={dialog.entry}
            onClose={closeDialog}
            onSave={(note) => save(() => setToReadNote(dialog.entry.id, note))}
          />
        )}
        {dialog?.kind === 'helpMeChoose' && (
          <HelpMeChooseDialog entries={toRead} onApplied={() => void reload()} onClose={closeDialog} />
        )}
        {dialog?.kind === 'suggest' && <SuggestBooksDialog onAdded={() => void reload()} onClose={closeDialog} />}
        {organizing && model && (
          <OrganizeShelvesDialog
            shelves={model.shelfRows}
            onReorder={(ids) => act(() => invokeHost('shelves.reorder', { ids }))}
            onRename={(shelf: ShelfRow) => setDialog({ kind: 'renameShelf', shelf })}
            onDelete={(shelf: ShelfRow) => void askDeleteShelf(shelf)}
            onNewShelf={() => setDialog({ kind: 'newShelf' })}
            onClose={() => setOrganizing(false)}
          />
        )}

        {tasks.progress && <ProgressNotice progress={tasks.progress} onStop={tasks.stopImport} />}
        {tasks.notice && <SummaryNotice notice={tasks.notice} onClose={closeNotice} />}
        {tasks.titleCheck && (
          <TitleCheckDialog
            books={tasks.titleCheck}
            onClose={tasks.closeTitleCheck}
            onSaved={reload}
            onError={noticeOf}
          />
        )}
        {pictures.editor}
        {focusPlaylist.form}
        {tasks.dropping && (
          <div className="drop-overlay" aria-live="polite">
            <div className="drop-overlay-card">
              <span className="drop-overlay-icon" aria-hidden="true">
                📚
              </span>
              Drop books to add them
            </div>
          </div>
        )}
      </div>
    </AddCoverContext.Provider>
  )
}
