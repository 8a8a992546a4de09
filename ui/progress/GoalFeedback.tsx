// The reader's feedback on each batch of newly counted pages: the floating "+<n> page" (with " · +<n> XP"
// once levels exist), the tick (when `page_sound` is on), and the GoalMilestone toast for the highest goal
// milestone crossed, with confetti and the streak line at 100 % and 200 %.
import { useEffect, useState } from 'react'
import { hasFeature } from '../shell/features'
import { CornerNotice } from '../shell/NoticeStack'
import { getPageSound, playPageTick } from './pageSound'
import { highestMilestone, loadSnapshot } from './stats'
import type { PageCredit } from './useReadingProgress'
import './progress.css'

const FLOAT_MS = 1800
const MILESTONES: Record<number, { icon: string; title: string }> = {
  25: { icon: '🌱', title: 'A quarter of today’s goal' },
  50: { icon: '⛰', title: 'Halfway to today’s goal' },
  75: { icon: '🏃', title: 'Three quarters there' },
  100: { icon: '🎯', title: 'Goal met!' },
  200: { icon: '🚀', title: 'Double your goal!' },
}

export function creditLabel(n: number, withXp = hasFeature('levels')): string {
  const pages = `+${n} ${n === 1 ? 'page' : 'pages'}`
  return withXp ? `${pages} · +${n} XP` : pages
}

export function milestoneBody(pages: number, goal: number, streak: number | null): string {
  const line = `${pages} of ${goal} pages today`
  if (streak === null || streak <= 0) return line
  return `${line} · Streak: ${streak} ${streak === 1 ? 'day' : 'days'} 🔥`
}

function Confetti() {
  const colors = ['#f59e0b', '#10b981', '#0ea5e9', '#e11d48', '#8b5cf6']
  return (
    <div className="confetti" aria-hidden="true">
      {Array.from({ length: 60 }, (_, i) => (
        <i
          key={i}
          style={{
            left: `${(i * 37) % 100}%`,
            background: colors[i % colors.length],
            animationDelay: `${(i % 12) * 60}ms`,
          }}
        />
      ))}
    </div>
  )
}

interface Milestone {
  percent: number
  pages: number
  goal: number
  streak: number | null
  key: number
}

export function GoalMilestoneToast({ m, onClose }: { m: Milestone; onClose: () => void }) {
  const big = m.percent >= 100
  useEffect(() => {
    const t = setTimeout(onClose, big ? 9000 : 4500)
    return () => clearTimeout(t)
  }, [m.key, big, onClose])
  const text = MILESTONES[m.percent]
  return (
    <CornerNotice>
      <div className={`goal-milestone${big ? ' big' : ''}`} data-testid="goal-milestone">
        <span className="milestone-icon">{text.icon}</span>
        <span>
          <div className="milestone-title">{text.title}</div>
          <div className="milestone-body">{milestoneBody(m.pages, m.goal, big ? m.streak : null)}</div>
        </span>
        <button type="button" className="icon-button" title="Dismiss" aria-label="Dismiss" onClick={onClose}>
          ✕
        </button>
      </div>
    </CornerNotice>
  )
}

export function GoalFeedback({ credit, goal }: { credit: PageCredit | null; goal: number | null }) {
  const [float, setFloat] = useState<PageCredit | null>(null)
  const [milestone, setMilestone] = useState<Milestone | null>(null)
  const [confetti, setConfetti] = useState(0)

  useEffect(() => {
    if (!credit) return
    let live = true
    setFloat(credit)
    const hide = setTimeout(() => live && setFloat(null), FLOAT_MS)
    getPageSound()
      .then((on) => on && playPageTick())
      .catch(() => {})
    let streakTimer: ReturnType<typeof setTimeout> | undefined
    if (goal !== null)
      highestMilestone(credit.before, credit.after, goal)
        .then((percent) => {
          if (!live || percent === null) return
          setMilestone({ percent, pages: credit.after, goal, streak: null, key: credit.key })
          if (percent < 100) return
          setConfetti((c) => c + 1)
          // The streak includes today only once the new pages are stored; ask again a moment later.
          streakTimer = setTimeout(() => {
            loadSnapshot()
              .then((s) => {
                if (live) setMilestone((m) => (m && m.key === credit.key ? { ...m, streak: s.streak.current } : m))
              })
              .catch(() => console.error("Could not load today's progress"))
          }, 900)
        })
        .catch(() => {})
    return () => {
      live = false
      clearTimeout(hide)
      if (streakTimer) clearTimeout(streakTimer)
    }
  }, [credit?.key]) // eslint-disable-line react-hooks/exhaustive-deps

  useEffect(() => {
    if (!confetti) return
    const t = setTimeout(() => setConfetti(0), 2600)
    return () => clearTimeout(t)
  }, [confetti])

  return (
    <>
      {float && (
        <div key={float.key} className="page-credit-float" data-testid="page-credit-float">
          {creditLabel(float.pages)}
        </div>
      )}
      {milestone && <GoalMilestoneToast m={milestone} onClose={() => setMilestone(null)} />}
      {confetti > 0 && <Confetti key={confetti} />}
    </>
  )
}
