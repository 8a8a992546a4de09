// Test bed for the progress end-to-end tests: the real reader screen for the book named in ?book= (which
// shows the today counter, countdown, page ring and goal feedback itself), and the Stats screen after
// "Stats" or the reader's "Library".
import '../../shell/styles.css'
import { useState } from 'react'
import { createRoot } from 'react-dom/client'
import { startHost } from '../../bridge/host'
import { startAppearance } from '../../shell/appearance'
import { ReaderPage } from '../../reader/ReaderPage'
import { StatsPage } from '../StatsPage'

function Reader({ bookId, onStats }: { bookId: string; onStats: () => void }) {
  return (
    <>
      <ReaderPage bookId={bookId} onClose={onStats} onReady={() => document.body.setAttribute('data-reader-ready', '1')} />
      <button type="button" id="show-stats" style={{ position: 'fixed', left: 8, bottom: 56, zIndex: 100 }} onClick={onStats}>
        Stats
      </button>
    </>
  )
}

function Bed() {
  const bookId = new URLSearchParams(window.location.search).get('book') ?? ''
  const [stats, setStats] = useState(false)
  if (stats) return <StatsPage onBack={() => setStats(false)} />
  return <Reader bookId={bookId} onStats={() => setStats(true)} />
}

startHost()
startAppearance()
createRoot(document.getElementById('root')!).render(<Bed />)
