// The application root: the splash until the start-up gate is ready, then the current full screen with
// the overlays that live above every screen.
import { startTransition, useCallback, useEffect, useRef, useState } from 'react'
import { type FirstLibraryView, LibraryPage } from '../library/LibraryPage'
import { cancelBookAnimations, playClosing, playOpening } from '../library/openingAnimation'
import { WelcomeGoalDialog } from '../progress/WelcomeGoalDialog'
import { accountStatus, adoptFirstName, localOnly, onAuthChange, SIGN_IN_EVENT, setLocalOnly } from '../sync/account'
import { AccountConflictScreen } from '../sync/AccountConflictScreen'
import { SignInScreen } from '../sync/SignInScreen'
import { type Binding, type GateView, StartupGate } from '../sync/startupGate'
import { invokeHost } from '../bridge/host'
import { StudyNotices } from '../study/StudyNotices'
import { checkAgain, settledFirstScreen, startFirstScreen } from './firstScreen'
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

// The screen a view is drawn by, when that screen's code loads on first use.
function lazyScreenOf(view: View): LazyScreen | null {
  return view.kind === 'reader' || view.kind === 'stats' || view.kind === 'settings' || view.kind === 'trophies'
    ? view.kind
    : null
}

export function App() {
  // The first screen's call started with the page; when it has answered already, the library draws in
  // this very first render.
  // Only a copy without a cloud may: with one, the account decides first.
  const [start] = useState(() => {
    const settled = settledFirstScreen()
    return settled?.cloudConfigured === false ? settled : null
  })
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
          // Drawn as a transition: React draws the reader in slices between the animation's frames
          // instead of in one long task that would stop them.
          mountReader: () => startTransition(() => setUnderneath(bookId)),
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

  // The start-up gate (ui/sync/startupGate.ts). Without a cloud it is the goal check alone, answered by the
  // first screen's call; with one, the account decides before the library shows.
  const viewKind = useRef(view.kind)
  viewKind.current = view.kind
  const [gateView, setGateView] = useState<GateView>({ state: start ? 'ready' : 'checking', email: null })
  const gateRef = useRef<StartupGate | null>(null)
  useEffect(() => {
    if (start) return
    const gate = new StartupGate(
      {
        cloudConfigured: () =>
          startFirstScreen().then((first) => first.cloudConfigured ?? accountStatus().then((status) => status.configured)),
        goalCheck: async (afterSync) => {
          // After a sync the library and the goal are read again: another device may have brought both.
          // The library page, drawn afresh after the gate, takes it as its first view.
          const screen = afterSync ? await checkAgain() : await startFirstScreen()
          setNeedsGoal(screen.needsGoal)
          setFirstView(viewKind.current === 'library' ? screen.first : null)
        },
        onAuthChange,
        binding: () => invokeHost<Binding>('sync.binding'),
        startSync: () => invokeHost('sync.startSession'),
        adoptFirstName,
        currentSession: () => accountStatus().then((status) => status.session),
        removeLocalLibrary: () => invokeHost('sync.removeLocalLibrary'),
        localOnly,
        setLocalOnly,
      },
      setGateView,
    )
    gateRef.current = gate
    gate.start()
    const askSignIn = () => gate.askSignIn()
    window.addEventListener(SIGN_IN_EVENT, askSignIn)
    return () => {
      gate.stop()
      window.removeEventListener(SIGN_IN_EVENT, askSignIn)
    }
  }, [start])
  const gate = gateView.state
  // Another account's library may be removed from under the open screen: the reader goes back to the library.
  useEffect(() => {
    if (gate === 'conflict') setView({ kind: 'library' })
  }, [gate, setView])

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

  if (gate === 'needsAuth') return <SignInScreen onLocalOnly={() => gateRef.current?.useLocally()} />
  if (gate === 'conflict')
    return (
      <AccountConflictScreen email={gateView.email} onRemove={() => gateRef.current?.removeAndContinue() ?? Promise.resolve()} />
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
