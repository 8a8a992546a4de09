// The Trophy Room: the level banner, the challenges of today and this week, and the whole achievement
// catalogue by category, with what is earned and what is still to earn.
import { useEffect, useState } from 'react'
import { errorText } from '../bridge/host'
import {
  type AchievementItem,
  type ChallengeItem,
  type GameResult,
  formatNumber,
  latestResult,
  levelBarPercent,
  onResult,
  refreshAchievements,
} from './achievements'
import './trophies.css'

type Filter = 'all' | 'unlocked' | 'locked'

function shortDate(iso: string): string {
  const d = new Date(iso)
  if (Number.isNaN(d.getTime())) return ''
  return d.toLocaleDateString('en-US', { month: 'short', day: 'numeric', year: 'numeric' })
}

function ChallengeCard({ c }: { c: ChallengeItem }) {
  return (
    <div className={`challenge-card${c.done ? ' done' : ''}`} data-challenge={c.id}>
      <span className="challenge-icon" aria-hidden="true">
        {c.done ? '✅' : c.icon}
      </span>
      <span className="challenge-text">
        <strong>{c.title}</strong>
        <span className="challenge-status">
          {c.done ? 'Done' : `${formatNumber(Math.min(c.value, c.goal))} / ${formatNumber(c.goal)}`} · +
          {formatNumber(c.xp)} XP
        </span>
        {!c.done && (
          <span className="progress-bar">
            <span style={{ width: `${c.progress * 100}%` }} />
          </span>
        )}
      </span>
    </div>
  )
}

function AchievementCard({ a }: { a: AchievementItem }) {
  const hidden = a.secret && !a.unlocked
  return (
    <div className={`achievement-card${a.unlocked ? ' unlocked' : ' locked'}`} data-achievement={a.id}>
      <span className={`trophy-ring tier-${a.tier}${a.unlocked ? '' : ' greyed'}`} aria-hidden="true">
        {hidden ? '❔' : a.icon}
      </span>
      <span className="achievement-card-text">
        <span className="achievement-card-head">
          <strong>{hidden ? '???' : a.title}</strong>
          {!hidden && <span className={`tier-label tier-${a.tier}`}>{a.tierLabel}</span>}
        </span>
        <span className="achievement-card-description">
          {hidden ? 'Secret achievement. Keep reading to discover it.' : a.description}
        </span>
        {a.unlocked ? (
          <span className="achievement-card-status">
            ✓ Unlocked {a.unlockedAt ? shortDate(a.unlockedAt) : ''} · +{formatNumber(a.xp)} XP
          </span>
        ) : (
          !hidden && (
            <span className="achievement-card-status">
              <span className="progress-bar">
                <span style={{ width: `${a.progress * 100}%` }} />
              </span>
              {formatNumber(Math.min(a.value, a.goal))} / {formatNumber(a.goal)} · +{formatNumber(a.xp)} XP
            </span>
          )
        )}
      </span>
    </div>
  )
}

/** Unlocked first (the newest unlock first), then locked ones by progress, highest first. */
export function orderedCards(list: AchievementItem[]): AchievementItem[] {
  const unlocked = list
    .filter((a) => a.unlocked)
    .sort((a, b) => (b.unlockedAt ?? '').localeCompare(a.unlockedAt ?? ''))
  const locked = list.filter((a) => !a.unlocked).sort((a, b) => b.progress - a.progress)
  return [...unlocked, ...locked]
}

function Banner({ r }: { r: GameResult }) {
  return (
    <section className="trophy-banner">
      <div className="trophy-avatar" aria-hidden="true">
        <span className="trophy-avatar-picture">📖</span>
        <span className="trophy-level-badge" title={`Level ${r.level}`}>
          {r.level}
        </span>
      </div>
      <div className="trophy-banner-text">
        <div className="trophy-banner-title">
          {r.title} · Level {r.level}
        </div>
        <div className="level-bar">
          <div style={{ width: `${levelBarPercent(r.into, r.span)}%` }} />
        </div>
        <div className="trophy-banner-xp">
          {formatNumber(r.into)} / {formatNumber(r.span)} XP to level {r.next} · {formatNumber(r.xp)} XP in total
        </div>
      </div>
      <div className="trophy-count">
        <strong>
          {formatNumber(r.unlockedCount)} / {formatNumber(r.total)}
        </strong>
        <span>achievements</span>
      </div>
    </section>
  )
}

export function TrophyRoom({ onBack }: { onBack: () => void }) {
  const [result, setResult] = useState<GameResult | null>(latestResult())
  const [failure, setFailure] = useState<string | null>(null)
  const [filter, setFilter] = useState<Filter>('all')

  useEffect(() => {
    const stop = onResult(setResult)
    refreshAchievements()
      .then(setResult)
      .catch((e) => setFailure(errorText(e)))
    return stop
  }, [])

  return (
    <div className="screen trophy-room">
      <header className="screen-header sticky">
        <button type="button" className="button ghost" onClick={onBack}>
          ← Library
        </button>
        <h1>🏆 Trophy Room</h1>
      </header>
      <main className="trophy-body">
        {!result && !failure && <p className="trophy-loading">Counting your trophies…</p>}
        {!result && failure && <p className="trophy-loading">Couldn't count your trophies: {failure}</p>}
        {result && (
          <>
            <Banner r={result} />
            <p className="trophy-xp-note">
              XP: 1 per page that counts, 50 per finished book, 50 for each day you beat your daily page record, plus
              every achievement and challenge.
            </p>
            <section className="trophy-challenges">
              <h2>
                Today's challenges <span className="trophy-hint">· new ones tomorrow</span>
              </h2>
              <div className="challenge-list">
                {result.daily.items.map((c) => (
                  <ChallengeCard key={c.id} c={c} />
                ))}
              </div>
              <h2>
                This week's challenges <span className="trophy-hint">· until Sunday night</span>
              </h2>
              <div className="challenge-list">
                {result.weekly.items.map((c) => (
                  <ChallengeCard key={c.id} c={c} />
                ))}
              </div>
            </section>
            <section className="trophy-achievements">
              <div className="trophy-achievements-head">
                <h2>Achievements</h2>
                <div className="trophy-filters" role="group" aria-label="Show">
                  {(
                    [
                      ['all', 'All'],
                      ['unlocked', 'Unlocked'],
                      ['locked', 'Still to earn'],
                    ] as const
                  ).map(([value, label]) => (
                    <button
                      key={value}
                      type="button"
                      aria-pressed={filter === value}
                      className={filter === value ? 'active' : ''}
                      onClick={() => setFilter(value)}
                    >
                      {label}
                    </button>
                  ))}
                </div>
              </div>
              {result.categories.map((category) => {
                const all = result.achievements.filter((a) => a.category === category)
                const unlocked = all.filter((a) => a.unlocked).length
                const shown = orderedCards(all).filter((a) =>
                  filter === 'all' ? true : filter === 'unlocked' ? a.unlocked : !a.unlocked,
                )
                if (shown.length === 0) return null
                return (
                  <div key={category} className="trophy-category">
                    <h3>
                      {category}{' '}
                      <span className="trophy-hint">
                        {unlocked} / {all.length}
                      </span>
                    </h3>
                    <div className="achievement-grid">
                      {shown.map((a) => (
                        <AchievementCard key={a.id} a={a} />
                      ))}
                    </div>
                  </div>
                )
              })}
            </section>
          </>
        )}
      </main>
    </div>
  )
}
