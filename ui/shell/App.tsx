// The application root: the splash until the start-up gate is ready, then the current full screen with
// the overlays that live above every screen.
import { useCallback, useEffect, useState } from 'react'
import { LibraryPage } from '../library/LibraryPage'
import { hasGoal } from '../progress/goals'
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

// Whether the welcome goal dialog is due: true when no goal was ever set. A failed check counts as
// "a goal exists" so that it never blocks the start.
async function checkNeedsGoal(): Promise<boolean> {
  try {
    return !(await hasGoal())
  } catch {
    console.error('Could not check the daily goal')
    return false
  }
}

export function App() {
  const [gate, setGate] = useState<GateState>('checking')
  const [needsGoal, setNeedsGoal] = useState<boolean | null>(null)
  const [view, setView] = useState<View>({ kind: 'library' })
  const [refreshKey, setRefreshKey] = useState(0)
  const refreshLibrary = useCallback(() => setRefreshKey((k) => k + 1), [])

  // Without an account there is nothing to restore or sync: the gate is the goal check alone.
  useEffect(() => {
    let live = true
    checkNeedsGoal().then((needs) => {
      if (!live) return
      setNeedsGoal(needs)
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
