// Test bed for the progress end-to-end tests: the real reader screen for the book named in ?book= with the
// progress widgets mounted around it (today counter, countdown, page ring, goal feedback), and the Stats
// screen after "Stats" or the reader's "Library".
import '../../shell/styles.css'
import { useState } from 'react'
import { createRoot } from 'react-dom/client'
import { startHost } from '../../bridge/host'
import { startAppearance } from '../../shell/appearance'
import { ReaderPage } from '../../reader/ReaderPage'
import { BookFinishedNotice } from '../BookFinishedNotice'
import { GoalFeedback } from '../GoalFeedback'
import { PageCornerRing } from '../PageCornerRing'
import { ReadingCountdown } from '../ReadingCountdown'
import { StatsPage } from '../StatsPage'
import { TodayCounter } from '../TodayCounter'
import { useReadingProgress } from '../useReadingProgress'

function Reader({ bookId, onStats }: { bookId: string; onStats: () => void }) {
  const progress = useReadingProgress(bookId)
  return (
    <>
      <ReaderPage bookId={bookId} onClose={onStats} onReady={() => document.body.setAttribute('data-reader-ready', '1')} />
      <div style={{ position: 'fixed', left: 8, bottom: 48, zIndex: 100, display: 'flex', gap: 12, alignItems: 'center' }}>
        <TodayCounter pages={progress.pagesToday} goal={progress.goal} />
        <ReadingCountdown remainingMs={progress.remainingMs} />
        <button type="button" id="show-stats" onClick={onStats}>
          Stats
        </button>
      </div>
      <PageCornerRing remainingMs={progress.remainingMs} creditPulse={progress.creditPulse} barsShown />
      <GoalFeedback credit={progress.lastCredit} goal={progress.goal} />
      <BookFinishedNotice bookId={bookId} />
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
