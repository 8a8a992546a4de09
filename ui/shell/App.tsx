// The application root: the splash until the start-up gate is ready, then the current full screen with
// the overlays that live above every screen.
import { useCallback, useEffect, useState } from 'react'
import { errorText } from '../bridge/host'
import { type FirstLibraryView, LibraryPage } from '../library/LibraryPage'
import { loadLibraryView } from '../library/libraryView'
import { StatsPage } from '../progress/StatsPage'
import { ReaderPage } from '../reader/ReaderPage'
import { WelcomeGoalDialog } from '../progress/WelcomeGoalDialog'
import { KeyboardShortcutsRoot } from './KeyboardShortcuts'
import { SettingsPage } from './SettingsPage'
import { Splash } from './Splash'
import { TooltipLayer } from './TooltipLayer'

export type View =
  | { kind: 'library' }
  | { kind: 'stats' }
  | { kind: 'trophies' }
  | { kind: 'settings' }
  | { kind: 'reader'; bookId: string; study: boolean }

export type GateState = 'checking' | 'syncing' | 'needsAuth' | 'conflict' | 'ready'

// The first screen needs one call: the library's view also answers whether the welcome goal dialog is due
// (no goal was ever set). A failed call counts as "a goal exists", so that it never blocks the start, and
// the library shows why it could not open.
async function firstLibraryView(): Promise<{ needsGoal: boolean; first: FirstLibraryView }> {
  try {
    const view = await loadLibraryView(true)
    return { needsGoal: view.needsGoal, first: { kind: 'ready', view } }
  } catch (e) {
    console.error('Could not check the daily goal')
    return { needsGoal: false, first: { kind: 'failed', message: errorText(e) } }
  }
}

export function App() {
  const [gate, setGate] = useState<GateState>('checking')
  const [needsGoal, setNeedsGoal] = useState<boolean | null>(null)
  const [view, setViewState] = useState<View>({ kind: 'library' })
  // The library's view read at start, handed to the library page it was read for and then dropped.
  const [firstView, setFirstView] = useState<FirstLibraryView | null>(null)
  const setView = useCallback((next: View) => {
    if (next.kind !== 'library') setFirstView(null)
    setViewState(next)
  }, [])
  const [refreshKey, setRefreshKey] = useState(0)
  const refreshLibrary = useCallback(() => setRefreshKey((k) => k + 1), [])

  // Without an account there is nothing to restore or sync: the gate is the goal check alone.
  useEffect(() => {
    let live = true
    firstLibraryView().then(({ needsGoal: needs, first }) => {
      if (!live) return
      setNeedsGoal(needs)
      setFirstView(first)
      setGate('ready')
    })
    return () => {
      live = false
    }
  }, [])

  if (gate !== 'ready') return <Splash text={gate === 'syncing' ? 'Syncing your library…' : 'Starting…'} />

  const backToLibrary = () => setView({ kind: 'library' })
  const library = (
    <LibraryPage
      refreshKey={refreshKey}
      firstView={firstView}
      onOpenStats={() => setView({ kind: 'stats' })}
      onOpenSettings={() => setView({ kind: 'settings' })}
      onOpenBook={(bookId) => setView({ kind: 'reader', bookId, study: false })}
    />
  )
  let screen = null
  switch (view.kind) {
    case 'library':
      screen = library
      break
    case 'settings':
      screen = (
        <SettingsPage
          onBack={() => {
            backToLibrary()
            refreshLibrary()
          }}
        />
      )
      break
    case 'reader':
      screen = (
        <ReaderPage
          key={view.bookId}
          bookId={view.bookId}
          study={view.study}
          onOpenBook={(bookId) => setView({ kind: 'reader', bookId, study: false })}
          onClose={() => {
            backToLibrary()
            refreshLibrary()
          }}
        />
      )
      break
    case 'stats':
      screen = <StatsPage onBack={backToLibrary} />
      break
    case 'trophies':
      // The Trophy Room arrives with its feature; until then the library stands in.
      screen = library
      break
  }

  return (
    <>
      {screen}
      <KeyboardShortcutsRoot />
      <TooltipLayer />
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
