// The reader screen: loads the book's record, opens the ReaderController, and around the book the top
// bar, side buttons, footer, and the contents and settings panels. Every PageInfo
// goes to the reading tracker; the position is saved 600 ms after the last relocation and at once on
// leaving; the page snapshot for the library's opening animation 2,500 ms after it.
import { type CSSProperties, useCallback, useEffect, useRef, useState } from 'react'
import { errorText, invokeHost, onHostEvent } from '../bridge/host'
import { confirmAndRemoveBook } from '../library/removeBook'
import { BookFinishedNotice } from '../progress/BookFinishedNotice'
import { StudyBar } from '../study/StudyBar'
import { useFocusPlaylist } from '../study/focusPlaylist'
import { QuizDialog } from '../study/retain/QuizDialog'
import { RetainTools } from '../study/retain/RetainTools'
import { useRetain } from '../study/retain/useRetain'
import { useMastery } from '../study/mastery/useMastery'
import { GoalFeedback } from '../progress/GoalFeedback'
import { PageCornerRing } from '../progress/PageCornerRing'
import { getPageSound } from '../progress/pageSound'
import { pageSoundMenuLabel, togglePageSound } from '../progress/PageSoundSetting'
import { ReadingCountdown } from '../progress/ReadingCountdown'
import { PomodoroTimer } from '../progress/PomodoroTimer'
import { TodayCounter } from '../progress/TodayCounter'
import { useReadingProgress } from '../progress/useReadingProgress'
import { isDarkNow, onThemeChange } from '../shell/appearance'
import { toggleShortcuts } from '../shell/KeyboardShortcuts'
import { Menu, type MenuItem } from '../shell/Menu'
import { hasFeature } from '../shell/features'
import { setCornerRight } from '../shell/NoticeStack'
import { isWindowActive, onWindowActivityChange } from '../shell/windowActivity'
import { chapterLabelAt, type ChapterPage } from './chapters'
import { filterPageInput, pageFieldTarget } from './pageField'
import { Notepad, notepadStored, storeNotepad } from './highlights/Notepad'
import { ReaderHighlights } from './highlights/ReaderHighlights'
import type { PageInfo } from './pageInfo'
import { stripTracked, withTracked } from './positions'
import { type BookRow, type PickHow, ReaderController, type TocEntry } from './ReaderController'
import {
  DEFAULT_SETTINGS,
  LOCAL_SETTINGS_KEY,
  palette,
  parseSettingsText,
  readSettings,
  type ReaderSettings,
  serialiseSettings,
  sizeStep,
} from './readerSettings'
import { ReaderSettingsPanel } from './ReaderSettingsPanel'
import { ReaderSearch } from './search/ReaderSearch'
import { PacerButtons, PickBanner, ReadAloudBar } from './voice/ReadingAidBars'
import { ReadingPaceMenu } from './voice/ReadingPaceMenu'
import { RsvpOverlay } from './voice/RsvpOverlay'
import { useReadingAids } from './voice/useReadingAids'
import './voice/voice.css'
import type { TextPoint } from './words'
import './reader.css'

export const CHAPTER_NOW_KEY = 'tomelin.chapterNow'
const SAVE_DELAY_MS = 600
const SNAPSHOT_DELAY_MS = 2500
const SNAPSHOT_WAIT_MS = 400
// A page still being drawn when its snapshot is due (a large PDF page) is looked at again this often, at
// most this many times.
const SNAPSHOT_RETRY_MS = 1000
const SNAPSHOT_RETRIES = 10
// Activity reaches the tracker at most this often; it only needs to know the reader is still there.
const ACTIVITY_GAP_MS = 1000

interface Props {
  bookId: string
  study?: boolean
  onOpenBook?: (id: string) => void
  onClose: () => void
  onReady?: () => void
  // A word picked in the book (pick mode or Alt+click), for the reading aids.
  onPickWord?: (point: TextPoint, how: PickHow) => void
  // The open book's controller, once it is shown, and null when it closes.
  onController?: (controller: ReaderController | null) => void
}

interface OpenInfo {
  book: (BookRow & { title: string; file_available?: number }) | null
  position: { cfi: string; page: number } | null
}

type Panel = 'none' | 'contents' | 'settings'

function loadLocalSettings(): ReaderSettings {
  try {
    return parseSettingsText(localStorage.getItem(LOCAL_SETTINGS_KEY))
  } catch {
    return { ...DEFAULT_SETTINGS }
  }
}

function writeChapterNow(bookId: string, label: string | null) {
  try {
    const map = JSON.parse(localStorage.getItem(CHAPTER_NOW_KEY) || '{}') as Record<string, string>
    if ((map[bookId] ?? null) === label) return
    if (label === null) delete map[bookId]
    else map[bookId] = label
    localStorage.setItem(CHAPTER_NOW_KEY, JSON.stringify(map))
  } catch {
    console.error('Could not save the chapter being read')
  }
}

function ContentsList({ items, level, onPick }: { items: TocEntry[]; level: number; onPick: (href: string) => void }) {
  return (
    <ul className="reader-toc">
      {items.map((item, i) => (
        <li key={i}>
          <button
            type="button"
            style={{ paddingLeft: 16 + 16 * level }}
            onClick={() => item.href && onPick(item.href)}
          >
            {item.label?.trim() || 'Untitled'}
          </button>
          {item.subitems?.length ? <ContentsList items={item.subitems} level={level + 1} onPick={onPick} /> : null}
        </li>
      ))}
    </ul>
  )
}

export function ReaderPage({ bookId, study, onClose, onReady, onPickWord, onController }: Props) {
  const [book, setBook] = useState<OpenInfo['book']>(null)
  const focusPlaylist = useFocusPlaylist()
  const [phase, setPhase] = useState<'loading' | 'shown' | 'failed'>('loading')
  const [downloading, setDownloading] = useState(false)
  // The fraction of the book's file downloaded from the account, while the core knows its length.
  const [downloaded, setDownloaded] = useState<number | null>(null)
  const [progress, setProgress] = useState<number | null>(null)
  // The fraction of the book's file read while it opens (shown for files that take a while).
  const [fileRead, setFileRead] = useState<number | null>(null)
  const [failure, setFailure] = useState('')
  const [removeFailure, setRemoveFailure] = useState<string | null>(null)
  const [page, setPage] = useState<PageInfo | null>(null)
  const [bars, setBars] = useState(true)
  const barsShown = useRef(true)
  barsShown.current = bars
  const [panel, setPanel] = useState<Panel>('none')
  const [toc, setToc] = useState<TocEntry[]>([])
  const [editing, setEditing] = useState(false)
  const [field, setField] = useState('')
  const [sliderPage, setSliderPage] = useState<number | null>(null)
  const [settings, setSettings] = useState<ReaderSettings>(loadLocalSettings)
  const [appDark, setAppDark] = useState(isDarkNow)
  const [fixedLayout, setFixedLayout] = useState(false)
  const [textModeUnavailable, setTextModeUnavailable] = useState(false)
  const [pull, setPull] = useState<{ progress: number; text: string } | null>(null)
  const [opening, setOpening] = useState<{ key: number; page: number | null }>({ key: 0, page: null })

  const area = useRef<HTMLDivElement>(null)
  const controller = useRef<ReaderController | null>(null)
  const settingsRef = useRef(settings)
  const pending = useRef<{ cfi: string; page: number; start: number } | null>(null)
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null)
  const snapshotTimer = useRef<ReturnType<typeof setTimeout> | null>(null)
  const snapshotTries = useRef(0)
  const snapshotRun = useRef<Promise<void> | null>(null)
  // The chapter list's pages, worked out once per open book and page total.
  const chapterCache = useRef<{ controller: ReaderController; total: number; pages: Promise<ChapterPage[]> } | null>(null)
  const dbSettings = useRef<{ loaded: boolean; lastText: string | null }>({ loaded: false, lastText: null })
  const pdfViewOpened = useRef(settings.pdfView)
  const pageRef = useRef<PageInfo | null>(null)
  const lastActivity = useRef(0)
  const pickWordRef = useRef(onPickWord)
  pickWordRef.current = onPickWord
  const controllerSeen = useRef(onController)
  const highlightUndo = useRef<(() => void) | null>(null)
  // The notepad: open as it was left (or for a study session); a side panel hides it while open.
  const [notepad, setNotepad] = useState<{ open: boolean; focus: boolean }>(() => ({
    open: hasFeature('notepad') && (!!study || notepadStored()),
    focus: false,
  }))
  controllerSeen.current = onController
  // The tracker's countdown, credits and today's pages against the goal.
  const reading = useReadingProgress(bookId)
  const currentController = useCallback(() => controller.current, [])
  const retain = useRetain({ bookId, title: book?.title ?? '', controller: currentController })
  const retainRef = useRef(retain)
  retainRef.current = retain
  const mastery = useMastery({
    bookId,
    title: book?.title ?? '',
    shown: phase === 'shown',
    study,
    retainOn: !!retain.state?.on,
    page,
    sidePanelOpen: panel !== 'none',
    controller: currentController,
  })
  const masteryRef = useRef(mastery)
  masteryRef.current = mastery
  const [pageSound, setPageSoundShown] = useState<boolean | null>(null)

  useEffect(() => {
    let live = true
    getPageSound()
      .then((on) => live && setPageSoundShown(on))
      .catch(() => console.error('Could not read the page sound setting'))
    return () => {
      live = false
    }
  }, [])

  const reportActivity = useCallback(() => {
    const now = Date.now()
    if (now - lastActivity.current < ACTIVITY_GAP_MS) return
    lastActivity.current = now
    invokeHost('tracker.activity').catch(() => {})
  }, [])

  // The pacer, RSVP and read-aloud; every page change reaches them.
  const aids = useReadingAids({
    controller: () => controller.current,
    atEnd: () => pageRef.current?.atEnd ?? false,
    onWord: reportActivity,
  })
  const aidsRef = useRef(aids)
  aidsRef.current = aids
  const readingAids = hasFeature('pacer') || hasFeature('rsvp') || hasFeature('readAloud')
  const wordActions = [
    ...(hasFeature('pacer') ? [{ label: 'Start pacer here', run: (p: TextPoint) => aids.startAt('pacer', p) }] : []),
    ...(hasFeature('rsvp') ? [{ label: 'Start RSVP here', run: (p: TextPoint) => aids.startAt('rsvp', p) }] : []),
    ...(hasFeature('readAloud') ? [{ label: 'Read aloud from here', run: (p: TextPoint) => aids.startAt('listen', p) }] : []),
  ]

  // Key presses, pointer presses, wheel and touch anywhere in the window count as activity; time counts
  // only while the window is active.
  useEffect(() => {
    const names = ['keydown', 'pointerdown', 'wheel', 'touchstart']
    for (const name of names) window.addEventListener(name, reportActivity, { capture: true, passive: true })
    const visibility = () => invokeHost('tracker.visibility', { active: isWindowActive() }).catch(() => {})
    const stop = onWindowActivityChange(visibility)
    return () => {
      for (const name of names) window.removeEventListener(name, reportActivity, { capture: true })
      stop()
    }
  }, [reportActivity])

  const savePosition = useCallback(() => {
    if (saveTimer.current) clearTimeout(saveTimer.current)
    saveTimer.current = null
    const p = pending.current
    if (!p) return
    pending.current = null
    invokeHost('reader.savePosition', { bookId, cfi: p.cfi, page: p.page }).catch(() =>
      console.error('Could not save position'),
    )
    const c = controller.current
    if (c) {
      let known = chapterCache.current
      if (!known || known.controller !== c || known.total !== c.totalPages)
        known = chapterCache.current = { controller: c, total: c.totalPages, pages: c.chapterPages() }
      known.pages
        .then((pages) => writeChapterNow(bookId, chapterLabelAt(pages, p.start)))
        .catch(() => console.error('Could not save the chapter being read'))
    }
  }, [bookId])

  const saveSnapshot = useCallback(
    (timed = false) => {
      snapshotTimer.current = null
      const c = controller.current
      const info = pageRef.current
      if (!c) return
      const picture = c.pagePicture()
      // A printed page may not be drawn yet on a busy machine: its text stands in for the picture only once
      // the timed tries are spent.
      const waitForPicture = !picture && c.isFixedLayout && timed && snapshotTries.current < SNAPSHOT_RETRIES
      const text = picture || waitForPicture ? '' : c.screenText()
      if (!picture && !text.trim()) {
        if (timed && snapshotTries.current++ < SNAPSHOT_RETRIES)
          snapshotTimer.current = setTimeout(() => saveSnapshot(true), SNAPSHOT_RETRY_MS)
        return
      }
      const snapshot = picture
        ? { kind: 'picture', picture, page: info?.display ?? null }
        : { kind: 'text', text, page: info?.display ?? null }
      snapshotRun.current = invokeHost('reader.saveSnapshot', { bookId, snapshot })
        .then(() => undefined)
        .catch(() => console.error('Could not save the page for the opening animation'))
    },
    [bookId],
  )

  // Settings: the database copy replaces the local one once loaded.
  useEffect(() => {
    invokeHost<unknown>('reader.settings')
      .then((value) => {
        if (value && typeof value === 'object') {
          const s = readSettings(value)
          dbSettings.current.lastText = serialiseSettings(s)
          setSettings(s)
        }
      })
      .catch(() => console.error('Could not load the saved reading settings'))
      .finally(() => {
        dbSettings.current.loaded = true
      })
    return onThemeChange((dark) => setAppDark(dark))
  }, [])

  useEffect(() => {
    settingsRef.current = settings
    try {
      localStorage.setItem(LOCAL_SETTINGS_KEY, JSON.stringify(settings))
    } catch {
      // this device's copy is a convenience
    }
    // A PDF reopens at the page shown when its view changes: that page is taken before anything else can
    // lay the old view out again, and the old view is left as it is.
    const reopen = !!controller.current?.pdfDoc && settings.pdfView !== pdfViewOpened.current
    if (reopen) {
      const shownPage = pageRef.current?.display ?? null
      pdfViewOpened.current = settings.pdfView
      setOpening((o) => ({ key: o.key + 1, page: shownPage }))
    } else controller.current?.applySettings(settings, appDark)
    if (dbSettings.current.loaded) {
      const text = serialiseSettings(settings)
      if (text !== dbSettings.current.lastText) {
        dbSettings.current.lastText = text
        invokeHost('reader.saveSettings', { text }).catch(() => console.error('Could not save the reading settings'))
      }
    }
  }, [settings, appDark])

  const changeSettings = useCallback((change: Partial<ReaderSettings>) => {
    setSettings((s) => ({ ...s, ...change }))
  }, [])

  // Opening and following the book.
  useEffect(() => {
    let cancelled = false
    let opened: ReaderController | null = null
    let trackerOpen = false
    setPhase('loading')
    setProgress(null)
    setFileRead(null)
    setFailure('')
    ;(async () => {
      const info = await invokeHost<OpenInfo>('reader.open', { bookId })
      if (cancelled) return
      if (!info.book) throw new Error('This book is no longer in your library.')
      if (info.book.file_available === 0) {
        // The core fetches the file from the account, or answers why it cannot (signed out, offline, never uploaded).
        setDownloading(true)
        setDownloaded(null)
        const offProgress = onHostEvent('book-download', (data) => {
          const report = data as { bookId: string; state: string; received?: number; total?: number }
          if (cancelled || report.bookId !== bookId || report.state !== 'downloading') return
          setDownloaded(report.total ? Math.min(1, (report.received ?? 0) / report.total) : null)
        })
        try {
          await invokeHost('sync.fetchBook', { bookId })
        } finally {
          offProgress()
          if (!cancelled) setDownloading(false)
        }
        if (cancelled) return
      }
      setBook(info.book)
      const saved = opening.page != null ? null : info.position
      const openingEligible = !info.position || stripTracked(info.position.cfi).tracked
      // A book is never shown untracked: when the tracker cannot start, the opening fails with its reason.
      await invokeHost('tracker.open', { bookId, openingEligible })
      trackerOpen = true
      if (cancelled) return
      invokeHost('tracker.visibility', { active: isWindowActive() }).catch(() => {})
      const openedView = settingsRef.current.pdfView
      const c = await ReaderController.open(
        info.book,
        area.current!,
        settingsRef.current,
        {
          onPage: (pageInfo, position) => {
            pageRef.current = pageInfo
            aidsRef.current.screenChanged()
            retainRef.current.screenShown(pageInfo)
            setPage(pageInfo)
            setSliderPage(null)
            if (snapshotTimer.current) clearTimeout(snapshotTimer.current)
            snapshotTries.current = 0
            snapshotTimer.current = setTimeout(() => saveSnapshot(true), SNAPSHOT_DELAY_MS)
            const record = { cfi: position, page: pageInfo.display, start: pageInfo.start }
            pending.current = record
            // The core holds the page until it is saved, and saves it itself if the program closes first.
            const note = () =>
              invokeHost('reader.notePosition', { bookId, cfi: record.cfi, page: record.page }).catch(() => {})
            note()
            invokeHost<{ canCount: boolean }>('tracker.page', { ...pageInfo })
              .then((r) => {
                retainRef.current.screenCanCount(pageInfo, !!r?.canCount)
                if (!r?.canCount || pending.current !== record) return
                record.cfi = withTracked(position, true)
                note()
              })
              .catch(() => {})
            if (saveTimer.current) clearTimeout(saveTimer.current)
            saveTimer.current = setTimeout(savePosition, SAVE_DELAY_MS)
          },
          // Whole percents: the screen shows no finer steps, and each new value draws the screen again.
          onPreparing: (f) => !cancelled && setProgress(Math.round(f * 100) / 100),
          onReading: (f) => !cancelled && setFileRead(Math.round(f * 100) / 100),
          onToggleBars: () => {
            reportActivity()
            setBars((b) => !b)
          },
          onActivity: reportActivity,
          // The page less the bars while they show; printed pages already lie between the bars.
          turnArea: () => {
            const box = area.current!.getBoundingClientRect()
            const inset = barsShown.current && area.current!.dataset.layout !== 'fixed' ? 48 : 0
            return { left: box.left, top: box.top + inset, right: box.right, bottom: box.bottom - inset }
          },
          onPickWord: (point, how) => {
            aidsRef.current.pickWord(point, how)
            pickWordRef.current?.(point, how)
          },
          onPacerKey: () => hasFeature('pacer') && aidsRef.current.pacerKey(),
          onListenKey: () => hasFeature('readAloud') && aidsRef.current.listenKey(),
          onEscape: () => {
            aidsRef.current.cancelPick()
            controller.current?.setPickMode(false)
            setPanel('none')
            for (const d of controller.current?.shownDocs.keys() ?? []) d.getSelection()?.removeAllRanges()
          },
          onSizeKey: (step) => {
            const c = controller.current
            changeSettings(sizeStep(settingsRef.current, !!c?.isFixedLayout, step))
          },
          onPull: (dir, p, text) => setPull(dir ? { progress: p, text } : null),
          onUndoKey: () => highlightUndo.current?.(),
          onChapterFinished: (label) => masteryRef.current.chapterFinished(label),
        },
        saved?.cfi ?? null,
        opening.page ?? saved?.page ?? null,
        isDarkNow(),
      )
      opened = c
      if (cancelled) {
        c.destroy()
        return
      }
      controller.current = c
      pdfViewOpened.current = openedView
      // The saved settings may have arrived with another PDF view while the book was opening.
      if (c.pdfDoc && settingsRef.current.pdfView !== openedView) {
        pdfViewOpened.current = settingsRef.current.pdfView
        setOpening((o) => ({ key: o.key + 1, page: pageRef.current?.display ?? null }))
      }
      setToc(c.toc)
      setFixedLayout(c.isFixedLayout)
      setTextModeUnavailable(c.textModeUnavailable)
      setPhase('shown')
      controllerSeen.current?.(c)
      onReady?.()
      invokeHost('reader.opened', { bookId }).catch(() => console.error('Could not record the opening'))
    })().catch((e) => {
      if (cancelled) return
      setFailure(errorText(e))
      setPhase('failed')
    })
    return () => {
      cancelled = true
      savePosition()
      if (snapshotTimer.current) clearTimeout(snapshotTimer.current)
      opened?.destroy()
      if (controller.current === opened) {
        controller.current = null
        controllerSeen.current?.(null)
      }
      if (trackerOpen || opened) invokeHost('tracker.close', { bookId }).catch(() => {})
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [bookId, opening.key])

  useEffect(() => {
    setCornerRight(panel !== 'none' ? 'calc(min(20rem, 85vw) + 1rem)' : null)
    return () => setCornerRight(null)
  }, [panel])

  const leave = async () => {
    savePosition()
    if (snapshotTimer.current) {
      clearTimeout(snapshotTimer.current)
      saveSnapshot()
    }
    if (snapshotRun.current)
      await Promise.race([snapshotRun.current, new Promise((r) => setTimeout(r, SNAPSHOT_WAIT_MS))])
    onClose()
  }

  const c = controller.current
  const total = page?.total ?? c?.totalPages ?? 0
  const display = page?.display ?? 0
  // Until the book's first page shows, the page number and the footer say what is happening, not zeros.
  const pageKnown = phase === 'shown' && page != null
  const textView = book?.format === 'pdf' && settings.pdfView === 'text'
  const loadingText = downloading
    ? 'Downloading from your account…'
    : progress == null
      ? fileRead != null && fileRead < 1
        ? `Opening book… ${Math.round(fileRead * 100)}%`
        : 'Opening book…'
      : `${textView ? 'Laying out the text…' : 'Counting pages…'} ${Math.round(progress * 100)}%`
  const reflowPalette = palette(settings.pageColor, appDark)
  // A dark page takes the bars and panels around it into the dark as well.
  const pageDark = !fixedLayout && reflowPalette.dark
  const goTo = (n: number) => void controller.current?.goToPage(n)

  if (phase === 'failed') {
    const openedBook = book
    const remove = async () => {
      if (!openedBook) return
      setRemoveFailure(null)
      try {
        if (await confirmAndRemoveBook(openedBook)) onClose()
      } catch (e) {
        setRemoveFailure(errorText(e))
      }
    }
    return (
      <div className="screen reader-error">
        <div className="reader-message">
          <div className="reader-emoji" aria-hidden="true">
            😕
          </div>
          <h1>This book couldn't be opened</h1>
          <p>{failure}</p>
          <div className="reader-message-actions">
            <button type="button" className="button primary" onClick={onClose}>
              Back to library
            </button>
            {openedBook && (
              <button type="button" className="button danger" onClick={() => void remove()}>
                Remove from library
              </button>
            )}
          </div>
          {removeFailure && (
            <p className="form-error" role="alert">
              {removeFailure}
            </p>
          )}
        </div>
      </div>
    )
  }

  const pdf = book?.format === 'pdf'
  const notepadShown = notepad.open && panel === 'none' && phase === 'shown'
  const sideInset = panel !== 'none' ? 'min(20rem, 85vw)' : notepadShown ? 'min(24rem, 45vw)' : '0px'
  const toggleNotepad = (open: boolean, focus = false) => {
    storeNotepad(open)
    setNotepad({ open, focus })
    if (open) setPanel('none')
  }
  const moreTools: MenuItem[] = [...mastery.notebookItems]
  if (reading.goal !== null && pageSound !== null)
    moreTools.push({
      label: (
        <>
          <span aria-hidden="true">🔔 </span>
          {pageSoundMenuLabel(pageSound)}
        </>
      ),
      // The menu shows the new state at once; a failed save puts the old one back.
      onSelect: () => {
        setPageSoundShown(!pageSound)
        togglePageSound(pageSound).catch(() => {
          setPageSoundShown(pageSound)
          console.error('Could not save the page sound')
        })
      },
    })
  moreTools.push(...focusPlaylist.menuItems, ...mastery.goalItems)
  moreTools.push({ label: 'Keyboard shortcuts', hint: 'Press ?', onSelect: toggleShortcuts })

  return (
    <div
      className={`screen reader-page${bars ? '' : ' bars-hidden'}${pageDark ? ' page-dark' : ''}`}
      style={pageDark ? ({ '--reader-page-bg': reflowPalette.background } as CSSProperties) : undefined}
    >
      <div className="reader-progress-line" style={{ width: total ? `${(display / total) * 100}%` : 0 }} />
      {study && <StudyBar bookId={bookId} shown={phase === 'shown'} />}
      <header className="reader-bar reader-top">
        <button type="button" className="reader-back" onClick={() => void leave()}>
          Library
        </button>
        <div className="reader-title" title={book?.title}>
          {book?.title}
        </div>
        <div className="reader-tools">
          {hasFeature('pomodoro') && <PomodoroTimer />}
          {readingAids && <ReadingPaceMenu aids={aids} />}
          <RetainTools retain={retain} bookId={bookId} bookTitle={book?.title ?? ''} onOpenMastery={() => mastery.open()} />
          {mastery.goalButton}
          <Menu
            label="More tools"
            title="More: Gemini Notebook, focus playlist, reading goal, page sound"
            buttonContent="More tools"
            items={moreTools}
          />
          {hasFeature('highlights') && (
            <ReaderHighlights
              bookId={bookId}
              bookTitle={book?.title ?? ''}
              controller={phase === 'shown' ? controller.current : null}
              otherPanelOpen={panel !== 'none'}
              onPanelOpened={() => setPanel('none')}
              undoRef={highlightUndo}
              wordActions={wordActions}
            />
          )}
          {hasFeature('notepad') && (
            <button
              type="button"
              aria-label="Notepad"
              aria-pressed={notepadShown}
              title={
                notepadShown
                  ? 'Close the notepad (your notes are kept)'
                  : 'Notepad: type notes beside the book. Turn the page while typing:'
              }
              data-keys={notepadShown ? undefined : 'PgDn PgUp'}
              onClick={() => toggleNotepad(!notepadShown, !notepadShown)}
            >
              Notes
            </button>
          )}
        </div>
        <div className="reader-page-control">
          {editing ? (
            <label>
              Page{' '}
              <input
                autoFocus
                className="reader-page-field"
                inputMode="numeric"
                aria-label={`Go to page (1 to ${total})`}
                value={field}
                onFocus={(e) => e.target.select()}
                onChange={(e) => setField(filterPageInput(e.target.value))}
                onBlur={() => setEditing(false)}
                onKeyDown={(e) => {
                  if (e.key === 'Enter') {
                    const target = pageFieldTarget(field, total)
                    setEditing(false)
                    if (target != null) goTo(target)
                  } else if (e.key === 'Escape') {
                    e.stopPropagation()
                    setEditing(false)
                  }
                }}
              />{' '}
              of {total}
            </label>
          ) : !pageKnown ? (
            <span className="reader-page-loading">{loadingText}</span>
          ) : (
            <button
              type="button"
              className="reader-page-number"
              title="Go to a page: click, type a page number, press Enter"
              onClick={() => {
                setField(String(display))
                setEditing(true)
              }}
            >
              Page {display} of {total}
            </button>
          )}
        </div>
        <button
          type="button"
          title="Table of contents"
          aria-pressed={panel === 'contents'}
          onClick={() => setPanel((p) => (p === 'contents' ? 'none' : 'contents'))}
        >
          Contents
        </button>
        <button
          type="button"
          title={
            fixedLayout ? 'Page view, zoom and text mode' : 'Font, size, text width and spacing. Bigger / smaller text:'
          }
          data-keys={fixedLayout ? undefined : 'Ctrl++ Ctrl+−'}
          aria-pressed={panel === 'settings'}
          onClick={() => setPanel((p) => (p === 'settings' ? 'none' : 'settings'))}
        >
          Reader settings
        </button>
      </header>
      {!bars && (
        <>
          <div className="reader-edge reader-edge-top" onMouseEnter={() => setBars(true)} />
          <div className="reader-edge reader-edge-bottom" onMouseEnter={() => setBars(true)} />
        </>
      )}
      <div
        className="reader-area"
        ref={area}
        style={{ right: sideInset, background: fixedLayout ? undefined : reflowPalette.background }}
      />
      {phase === 'shown' && (
        <>
          <button
            type="button"
            className="reader-side reader-side-prev"
            aria-label="Previous page"
            title="Previous page"
            data-keys="← Shift+Space"
            disabled={display <= 1}
            onClick={() => void controller.current?.prev()}
          >
            ‹
          </button>
          <button
            type="button"
            className="reader-side reader-side-next"
            style={{ right: `calc(${sideInset} + 0.5rem)` }}
            aria-label="Next page"
            title="Next page (or the mouse wheel)"
            data-keys="→ Space"
            disabled={!!page?.atEnd}
            onClick={() => void controller.current?.next()}
          >
            ›
          </button>
        </>
      )}
      {phase === 'shown' && (
        <div className="reader-corner-layer" style={{ right: sideInset }}>
          <PageCornerRing remainingMs={reading.remainingMs} creditPulse={reading.creditPulse} barsShown={bars} />
        </div>
      )}
      {pull && (
        <div className="reader-pull" role="status">
          {pull.text}
          <div className="reader-pull-bar" style={{ width: `${pull.progress * 100}%` }} />
        </div>
      )}
      <footer className="reader-bar reader-bottom">
        {pageKnown ? (
          <>
            <span>1</span>
            <input
              type="range"
              aria-label="Jump to page"
              min={1}
              max={Math.max(1, total)}
              value={sliderPage ?? Math.max(1, display)}
              onChange={(e) => setSliderPage(Number(e.target.value))}
              onPointerUp={() => sliderPage != null && goTo(sliderPage)}
              onKeyUp={() => sliderPage != null && goTo(sliderPage)}
            />
            <span>{total}</span>
          </>
        ) : (
          <span className="reader-page-loading">{loadingText}</span>
        )}
        <ReadingCountdown remainingMs={reading.remainingMs} />
        <TodayCounter pages={reading.pagesToday} goal={reading.goal} />
        <ReadAloudBar aids={aids} />
      </footer>
      <PacerButtons aids={aids} right={`calc(${sideInset} + 1rem)`} />
      <PickBanner aids={aids} />
      <RsvpOverlay aids={aids} />
      {panel !== 'none' && (
        <>
          <div className="reader-panel-backdrop" onClick={() => setPanel('none')} />
          <aside className="reader-panel" data-own-keys="">
            {panel === 'contents' ? (
              <div>
                <h2>Contents</h2>
                {toc.length ? (
                  <ContentsList
                    items={toc}
                    level={0}
                    onPick={(href) => {
                      setPanel('none')
                      void controller.current?.goToHref(href)
                    }}
                  />
                ) : (
                  <p className="reader-note">This book has no table of contents.</p>
                )}
              </div>
            ) : (
              <ReaderSettingsPanel
                settings={settings}
                onChange={changeSettings}
                fixedLayout={fixedLayout}
                isPdf={pdf}
                textModeUnavailable={textModeUnavailable}
                appDark={appDark}
              />
            )}
          </aside>
        </>
      )}
      <ReaderSearch controller={phase === 'shown' ? controller.current : null} />
      {notepadShown && (
        <Notepad
          bookId={bookId}
          page={pageKnown ? display : null}
          focusOnLoad={notepad.focus}
          onClose={() => toggleNotepad(false)}
          onTurn={(dir) => void (dir > 0 ? controller.current?.next() : controller.current?.prev())}
        />
      )}
      {phase === 'loading' && (
        <div className="reader-loading">
          <div className="reader-message">
            <div className="reader-emoji">📖</div>
            <p id="reader-loading-text">{loadingText}</p>
            {downloading && downloaded != null && (
              <div
                className="reader-download-bar"
                role="progressbar"
                aria-labelledby="reader-loading-text"
                aria-valuemin={0}
                aria-valuemax={100}
                aria-valuenow={Math.round(downloaded * 100)}
              >
                <span style={{ width: `${downloaded * 100}%` }} />
              </div>
            )}
            {progress != null && (
              <p className="reader-note">
                {textView
                  ? 'Only the first time you use Text view for this book while Tomelin is open.'
                  : 'This only happens the first time you open a book.'}
              </p>
            )}
            <div className="reader-message-actions">
              <button type="button" className="button" onClick={onClose}>
                Back to library
              </button>
            </div>
          </div>
        </div>
      )}
      {retain.session && retain.state && (
        <QuizDialog
          session={retain.session}
          kinds={retain.state.kinds}
          onClose={retain.close}
          readAloud={aids.listen.status === 'playing'}
        />
      )}
      <GoalFeedback credit={reading.lastCredit} goal={reading.goal} />
      <BookFinishedNotice bookId={bookId} title={book?.title ?? ''} />
      {focusPlaylist.form}
      {mastery.overlays}
    </div>
  )
}
