// The celebration layer over every screen: it starts the core's achievement refreshes and turns their
// news into toasts (the 4 newest at a time, 6500 ms each), the level-up card, the fanfare and confetti.
import { useCallback, useEffect, useRef, useState } from 'react'
import { CornerNotice } from '../shell/NoticeStack'
import { type GameNews, formatNumber, levelBarPercent, onAchievementNews, startAchievements, xpText } from './achievements'
import { type CelebrationToast, type LevelUp, type SeenLevel, celebrationsFor } from './celebrations'
import { playFanfare, throwConfetti } from './celebrate'
import './trophies.css'

const TOAST_MS = 6500
const SHOWN_TOASTS = 4
const LEVEL_UP_MS = 7000

interface ShownToast extends CelebrationToast {
  key: number
}

export function CelebrationLayer({ onOpenTrophies }: { onOpenTrophies: () => void }) {
  const [toasts, setToasts] = useState<ShownToast[]>([])
  const [levelUp, setLevelUp] = useState<LevelUp | null>(null)
  const seen = useRef<SeenLevel | null>(null)
  const nextKey = useRef(1)

  const dismiss = useCallback((key: number) => setToasts((list) => list.filter((t) => t.key !== key)), [])

  const celebrate = useCallback(
    (news: GameNews) => {
      const { toasts: fresh, levelUp: up } = celebrationsFor(news, seen.current)
      seen.current = { level: news.result.level, title: news.result.title }
      if (fresh.length > 0) {
        const shown = fresh.map((t) => ({ ...t, key: nextKey.current++ }))
        setToasts((list) => [...list, ...shown].slice(-SHOWN_TOASTS))
        for (const t of shown) window.setTimeout(() => dismiss(t.key), TOAST_MS)
      }
      if (up) setLevelUp(up)
      if (fresh.length > 0 || up) {
        playFanfare(!!up)
        throwConfetti()
      }
    },
    [dismiss],
  )

  useEffect(() => {
    let live = true
    const stop = onAchievementNews((news) => {
      if (live) celebrate(news)
    })
    startAchievements().catch(() => console.error('Could not update achievements'))
    return () => {
      live = false
      stop()
    }
  }, [celebrate])

  useEffect(() => {
    if (!levelUp) return
    const timer = window.setTimeout(() => setLevelUp(null), LEVEL_UP_MS)
    return () => window.clearTimeout(timer)
  }, [levelUp])

  return (
    <>
      {toasts.map((t) => (
        <CornerNotice key={t.key} className="achievement-toast">
          <div
            className="achievement-toast-body"
            role="button"
            tabIndex={0}
            onClick={() => {
              dismiss(t.key)
              onOpenTrophies()
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter') onOpenTrophies()
            }}
          >
            <span className={`trophy-ring tier-${t.tier ?? 'gold'}`} aria-hidden="true">
              {t.icon}
            </span>
            <span className="achievement-toast-text">
              <span className="achievement-kicker">{t.kicker}</span>
              <strong className="achievement-title">{t.title}</strong>
              <span className="achievement-detail">{t.detail}</span>
              {t.xp > 0 && <span className="achievement-xp">{xpText(t.xp)}</span>}
            </span>
          </div>
          <button type="button" className="notice-close" aria-label="Dismiss" title="Dismiss" onClick={() => dismiss(t.key)}>
            ✕
          </button>
        </CornerNotice>
      ))}
      {levelUp && (
        <div className="level-up-backdrop">
          <div className="level-up-card" role="dialog" aria-label="Level up!">
            <div className="level-up-heading">Level up!</div>
            <div className="level-up-level">
              <span>Level</span> <strong>{levelUp.level}</strong>
            </div>
            <div className="level-up-title">{levelUp.title}</div>
            <p>
              {levelUp.titleChanged
                ? `New title unlocked: you're now a ${levelUp.title}!`
                : 'Keep reading to reach the next level.'}
            </p>
            <div className="level-bar">
              <div style={{ width: `${Math.max(2, Math.round(levelBarPercent(levelUp.into, levelUp.span)))}%` }} />
            </div>
            <p className="level-up-xp">
              {formatNumber(levelUp.into)} / {formatNumber(levelUp.span)} XP to level {levelUp.next}
            </p>
            <div className="level-up-actions">
              <button type="button" className="button" onClick={() => setLevelUp(null)}>
                Keep reading
              </button>
              <button
                type="button"
                className="button primary"
                onClick={() => {
                  setLevelUp(null)
                  onOpenTrophies()
                }}
              >
                🏆 Trophy Room
              </button>
            </div>
          </div>
        </div>
      )}
    </>
  )
}
