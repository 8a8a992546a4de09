// The library screen: the header with the "Add books" menu and the reader's menu, the empty library or the
// shelves with their books, and around them the batch flow of adding books (progress, summary notice,
// title check, the drop overlay) and removing a book. On its first appearance the page fixes placeholder
// titles and, when the shelf rules changed since the last sort, sorts the library.
import { useCallback, useEffect, useRef, useState } from 'react'
import { errorText, invokeHost, onHostEvent } from '../bridge/host'
import { toggleShortcuts } from '../shell/KeyboardShortcuts'
import { Menu } from '../shell/Menu'
import { ProgressNotice, SummaryNotice } from './ImportNotices'
import { confirmAndRemoveBook } from './removeBook'
import { type LibraryView, loadLibraryView, shelvesWithBooks } from './libraryView'
import { type LibraryBook, ShelfList } from './ShelfList'
import { TitleCheckDialog } from './TitleCheckDialog'
import { AUTO_SORT_VERSION, useLibraryTasks } from './useLibraryTasks'
import './library.css'

// The first view, when the root already read it at start: the page then draws at once.
export type FirstLibraryView = { kind: 'ready'; view: LibraryView } | { kind: 'failed'; message: string }

interface Props {
  refreshKey: number
  firstView?: FirstLibraryView | null
  onOpenStats: () => void
  onOpenSettings: () => void
  onOpenBook: (bookId: string) => void
}

type Body = { kind: 'loading' } | FirstLibraryView

const FOLLOW_LOCAL_WRITES_MS = 4000
const LOCAL_WRITE_RELOAD_MS = 300
const SYNCED_LIBRARY_TABLES = ['books', 'shelves', 'settings', 'pages_read', 'reading_positions']

export function LibraryPage({ refreshKey, firstView, onOpenStats, onOpenSettings, onOpenBook }: Props) {
  const [body, setBody] = useState<Body>(firstView ?? { kind: 'loading' })
  // The root's first view was read with the built-in shelves seeded.
  const seeded = useRef(!!firstView)
  const started = useRef(false)

  const reload = useCallback(async () => {
    try {
      const view = await loadLibraryView(!seeded.current)
      seeded.current = true
      setBody({ kind: 'ready', view })
    } catch (e) {
      setBody({ kind: 'failed', message: errorText(e) })
    }
  }, [])

  const tasks = useLibraryTasks(reload)
  const { busy, sortLibrary } = tasks

  // First appearance: load, fix placeholder titles (reloading when any changed), then sort when due.
  useEffect(() => {
    if (started.current) return
    started.current = true
    const drawn = seeded.current
    void (async () => {
      if (!drawn) await reload()
      try {
        const fixed = await invokeHost<number>('library.repairTitles')
        if (fixed > 0) await reload()
      } catch {
        console.error('Could not fix book titles')
      }
      let version: unknown = null
      try {
        version = await invokeHost('settings.get', { key: 'auto_sort_version' })
      } catch (e) {
        console.error('Could not read the sort version', e)
      }
      if (version !== AUTO_SORT_VERSION) await sortLibrary()
    })()
  }, [reload, sortLibrary])

  // For its first seconds the page follows every local write (what the program writes as it starts, a
  // first sync's rows): each one schedules a reload a moment after the last. Other devices' changes arrive
  // as sync reports.
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | null = null
    const offLocal = onHostEvent('local-change', () => {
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

  const removeBook = async (book: LibraryBook) => {
    try {
      if (!(await confirmAndRemoveBook(book))) return
    } catch (e) {
      tasks.showNotice({ added: 0, notes: [errorText(e)] })
    }
    await reload()
  }

  const closeNotice = useCallback(() => tasks.showNotice(null), [tasks.showNotice])
  const books = body.kind === 'ready' ? body.view.books : []

  return (
    <div className="screen library-page">
      <header className="screen-header library-header">
        <div className="brand">
          <img src="/brand/tomely-logo.png" alt="" width={32} height={32} />
          <span>Tomelin</span>
        </div>
        <div className="header-actions">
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
            items={[
              { label: 'Stats', onSelect: onOpenStats },
              { label: 'Keyboard shortcuts', hint: 'Press ?', onSelect: toggleShortcuts },
              { label: 'Settings', hint: 'Home style, appearance, goals', onSelect: onOpenSettings },
            ]}
          />
        </div>
      </header>

      <main className={`library-body${books.length > 0 ? ' has-books' : ''}`}>
        {body.kind === 'loading' && <p className="library-loading">Loading…</p>}
        {body.kind === 'failed' && <p className="library-failed">Couldn't open the library: {body.message}</p>}
        {body.kind === 'ready' && books.length === 0 && (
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
        {body.kind === 'ready' && books.length > 0 && (
          <ShelfList
            shelves={shelvesWithBooks(body.view)}
            onOpenBook={onOpenBook}
            onRemoveBook={(book) => void removeBook(book)}
          />
        )}
      </main>

      {tasks.progress && <ProgressNotice progress={tasks.progress} onStop={tasks.stopImport} />}
      {tasks.notice && <SummaryNotice notice={tasks.notice} onClose={closeNotice} />}
      {tasks.titleCheck && (
        <TitleCheckDialog
          books={tasks.titleCheck}
          onClose={tasks.closeTitleCheck}
          onSaved={reload}
          onError={(message) => tasks.showNotice({ added: 0, notes: [message] })}
        />
      )}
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
  )
}
