// The application root: the splash until the start-up gate is ready, then the current full screen with
// the overlays that live above every screen.
import { useCallback, useEffect, useRef, useState } from 'react'
import { type FirstLibraryView, LibraryPage } from '../library/LibraryPage'
import { cancelBookAnimations, playClosing, playOpening } from '../library/openingAnimation'
import { WelcomeGoalDialog } from '../progress/WelcomeGoalDialog'
import {
  accountStatus,
  adoptFirstName,
  localOnly,
  onAuthChange,
  SIGN_IN_EVENT,
  setLocalOnly,
} from '../sync/account'
import { AccountConflictScreen } from '../sync/AccountConflictScreen'
import { SignInScreen } from '../sync/SignInScreen'
import { invokeHost } from '../bridge/host'
import { StudyNotices } from '../study/StudyNotices'
import { settledFirstScreen, startFirstScreen } from './firstScreen'
import { KeyboardShortcutsRoot } from './KeyboardShortcuts'
import { CornerNotice } from './NoticeStack'
import { type LazyScreen, loadedScreen, loadScreen, warmUpAfterFirstScreen } from './screens'
import { Celebrations } from './Celebrations'
import { Splash } from './Splash'
import { TooltipLayer } from './TooltipLayer'

export type View =
  | { kind: 'library' }
  | { kind: 'stats' }
  | { kind: 'trophies' }
  | { kind: 'settings' }
  | { kind: 'reader'; bookId: string; study: boolean }

export type GateState = 'checking' | 'syncing' | 'needsAuth' | 'conflict' | 'ready'

// The screen a view is drawn by, when that screen's code loads on first use.
function lazyScreenOf(view: View): LazyScreen | null {
  return view.kind === 'reader' || view.kind === 'stats' || view.kind === 'settings' || view.kind === 'trophies'
    ? view.kind
    : null
}

export function App() {
  // The first screen's call started with the page; when it has answered already, the library draws in
  // this very first render.
  const [start] = useState(settledFirstScreen)
  const [gate, setGate] = useState<GateState>(start ? 'ready' : 'checking')
  const [needsGoal, setNeedsGoal] = useState<boolean | null>(start?.needsGoal ?? null)
  const [view, setViewState] = useState<View>({ kind: 'library' })
  // The library's view read at start, handed to the library page it was read for and then dropped.
  const [firstView, setFirstView] = useState<FirstLibraryView | null>(start?.first ?? null)
  // A screen whose code is still loading keeps the current one on show; only the latest request applies.
  const request = useRef(0)
  const [failedScreen, setFailedScreen] = useState<string | null>(null)
  const setView = useCallback((next: View) => {
    const asked = ++request.current
    const show = () => {
      if (asked !== request.current) return
      setFailedScreen(null)
      if (next.kind !== 'library') setFirstView(null)
      setViewState(next)
    }
    const lazy = lazyScreenOf(next)
    if (!lazy || loadedScreen(lazy)) return show()
    loadScreen(lazy).then(show, () => {
      if (asked === request.current) setFailedScreen('This screen could not be loaded. Restart Tomelin and try again.')
    })
  }, [])
  const [refreshKey, setRefreshKey] = useState(0)
  const refreshLibrary = useCallback(() => setRefreshKey((k) => k + 1), [])

  // A book opened from its cover flies open while the reader is drawn, unseen, underneath; closing it
  // flies back onto the shelf. Otherwise the view simply switches.
  const [underneath, setUnderneath] = useState<string | null>(null)
  const readerReady = useRef(false)
  const [underneathStudy, setUnderneathStudy] = useState(false)
  const openBook = useCallback(
    (bookId: string, study = false) => {
      const go = () => setView({ kind: 'reader', bookId, study })
      setUnderneathStudy(study)
      readerReady.current = false
      loadScreen('reader').then(() => {
        const played = playOpening(bookId, {
          mountReader: () => setUnderneath(bookId),
          showReader: () => {
            setUnderneath(null)
            go()
          },
          readerReady: () => readerReady.current,
        })
        if (!played) go()
      }, go)
    },
    [setView],
  )
  const closeBook = useCallback(
    (bookId: string) => {
      const back = () => {
        setView({ kind: 'library' })
        refreshLibrary()
      }
      if (!playClosing(bookId, back)) back()
    },
    [setView, refreshLibrary],
  )
  useEffect(() => {
    window.addEventListener('pagehide', cancelBookAnimations)
    return () => {
      window.removeEventListener('pagehide', cancelBookAnimations)
      cancelBookAnimations()
    }
  }, [])

  // Without an account there is nothing to restore or sync: the gate is the goal check alone.
  useEffect(() => {
    if (start) return
    let live = true
    startFirstScreen().then(({ needsGoal: needs, first }) => {
      if (!live) return
      setNeedsGoal(needs)
      setFirstView(first)
      setGate('ready')
    })
    return () => {
      live = false
    }
  }, [start])

  // With a cloud set up, each auth change decides: a new session goes on to the library (the account's
  // first name adopted), no session shows the sign-in screen unless the reader chose this device only.
  const [needsAuth, setNeedsAuth] = useState(false)
  const [conflict, setConflict] = useState<{ email: string | null } | null>(null)
  // The session's sync: bound to this account, a first run, then the triggers; the library reloads on
  // the changes it reports.
  const startSession = useCallback(() => {
    setConflict(null)
    adoptFirstName()
      .catch(() => null)
      .then(() => refreshLibrary())
    invokeHost('sync.startSession').catch((e) => console.error('Sync could not start', e))
  }, [refreshLibrary])
  // Asked once the first screen is drawn, so the library's one call is never queued behind it.
  const firstScreenDrawn = gate === 'ready'
  useEffect(() => {
    if (!firstScreenDrawn) return
    let live = true
    let handledUser: string | null = null
    let stopListening = () => {}
    accountStatus()
      .then((status) => {
        if (!live || !status.configured) return
        stopListening = onAuthChange((_event, session) => {
          if (!live) return
          if (session) {
            if (session.user.id === handledUser) return
            handledUser = session.user.id
            setLocalOnly(false)
            setNeedsAuth(false)
            // Another account's library here is never mixed with this one: the reader decides first.
            invokeHost<string>('sync.binding')
              .catch(() => 'new')
              .then((binding) => {
                if (!live) return
                if (binding === 'different') {
                  setConflict({ email: session.user.email || null })
                  return
                }
                startSession()
              })
          } else {
            handledUser = null
            setConflict(null)
            setNeedsAuth(!localOnly())
          }
        })
      })
      .catch(() => console.error('Could not read the account'))
    const askSignIn = () => {
      setLocalOnly(false)
      setNeedsAuth(true)
    }
    window.addEventListener(SIGN_IN_EVENT, askSignIn)
    return () => {
      live = false
      stopListening()
      window.removeEventListener(SIGN_IN_EVENT, askSignIn)
    }
  }, [startSession, firstScreenDrawn])

  // Coming back to the window or online syncs at once (the core ignores it without a session).
  useEffect(() => {
    const now = () => void invokeHost('sync.now').catch(() => {})
    window.addEventListener('focus', now)
    window.addEventListener('online', now)
    return () => {
      window.removeEventListener('focus', now)
      window.removeEventListener('online', now)
    }
  }, [])

  const holdsPdf = firstView?.kind === 'ready' && firstView.view.books.some((book) => book.format === 'pdf')
  useEffect(() => {
    if (gate === 'ready') warmUpAfterFirstScreen({ pdf: holdsPdf })
  }, [gate, holdsPdf])

  if (needsAuth) return <SignInScreen onLocalOnly={() => setNeedsAuth(false)} />
  if (conflict)
    return (
      <AccountConflictScreen
        email={conflict.email}
        onRemoved={() => {
          refreshLibrary()
          accountStatus()
            .then((status) => status.session && startSession())
            .catch(() => {})
        }}
      />
    )
  if (gate !== 'ready') return <Splash text={gate === 'syncing' ? 'Syncing your library…' : 'Starting…'} />

  const backToLibrary = () => setView({ kind: 'library' })
  const library = (
    <LibraryPage
      refreshKey={refreshKey}
      firstView={firstView}
      onOpenStats={() => setView({ kind: 'stats' })}
      onOpenTrophies={() => setView({ kind: 'trophies' })}
      onOpenSettings={() => setView({ kind: 'settings' })}
      onOpenBook={openBook}
      onStudyBook={(bookId) => openBook(bookId, true)}
    />
  )
  // A lazy screen is only ever shown once its code has loaded (setView waits for it).
  const SettingsPage = loadedScreen('settings')?.SettingsPage
  const ReaderPage = loadedScreen('reader')?.ReaderPage
  const StatsPage = loadedScreen('stats')?.StatsPage
  const TrophyRoom = loadedScreen('trophies')?.TrophyRoom
  let screen = null
  switch (view.kind) {
    case 'library':
      screen = library
      break
    case 'settings':
      screen = SettingsPage && (
        <SettingsPage
          onBack={() => {
            backToLibrary()
            refreshLibrary()
          }}
        />
      )
      break
    case 'reader':
      break
    case 'stats':
      screen = StatsPage && <StatsPage onBack={backToLibrary} />
      break
    case 'trophies':
      screen = TrophyRoom && <TrophyRoom onBack={backToLibrary} />
      break
  }

  // The reader stays the same element from unseen underneath to shown.
  const readerBook = view.kind === 'reader' ? view.bookId : underneath
  // Opening the same book in the other mode builds a fresh reader.
  const readerStudy = view.kind === 'reader' ? view.study : underneathStudy
  const reader = readerBook && ReaderPage && (
    <ReaderPage
      key={`${readerBook}:${readerStudy}`}
      bookId={readerBook}
      study={readerStudy}
      onOpenBook={(bookId) => setView({ kind: 'reader', bookId, study: false })}
      onReady={() => (readerReady.current = true)}
      onClose={() => closeBook(readerBook)}
    />
  )

  return (
    <>
      {view.kind !== 'reader' && screen}
      <div className={view.kind !== 'reader' && underneath ? 'reader-underneath' : 'reader-slot'}>{reader}</div>
      <Celebrations onOpenTrophies={() => setView({ kind: 'trophies' })} />
      <KeyboardShortcutsRoot />
      <StudyNotices
        studyingBookId={view.kind === 'reader' && view.study ? view.bookId : null}
        onStudy={(bookId) => openBook(bookId, true)}
      />
      <TooltipLayer />
      {failedScreen && (
        <CornerNotice>
          <p>{failedScreen}</p>
          <button type="button" className="button" onClick={() => setFailedScreen(null)}>
            Close
          </button>
        </CornerNotice>
      )}
      {needsGoal && (
        <WelcomeGoalDialog
          onSaved={() => {
            setNeedsGoal(false)
            refreshLibrary()
          }}
          onClose={() => setNeedsGoal(false)}
        />
      )}
    </>
  )
}
