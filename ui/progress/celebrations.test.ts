import { describe, expect, it } from 'vitest'
import type { AchievementItem, GameNews, GameResult } from './achievements'
import { celebrationsFor } from './celebrations'
import { confettiPieces } from './celebrate'

function achievement(id: string, extra: Partial<AchievementItem> = {}): AchievementItem {
  return {
    id,
    category: 'Pages',
    icon: '📄',
    title: `Title ${id}`,
    description: `About ${id}`,
    tier: 'bronze',
    tierLabel: 'Bronze',
    xp: 25,
    goal: 1,
    value: 1,
    progress: 1,
    unlocked: true,
    unlockedAt: '2026-12-15T10:00:00.000Z',
    secret: false,
    ...extra,
  }
}

function result(extra: Partial<GameResult> = {}): GameResult {
  return {
    today: '2026-12-15',
    xp: 1200,
    level: 5,
    title: 'Bookworm',
    into: 200,
    span: 500,
    next: 6,
    unlockedCount: 12,
    total: 168,
    categories: ['Pages'],
    achievements: ['a', 'b', 'c', 'd', 'e'].map((id) => achievement(id)),
    daily: { period: '2026-12-15', items: [] },
    weekly: { period: '2026-12-14', items: [] },
    personalBest: null,
    ...extra,
  }
}

function news(extra: Partial<GameNews> = {}): GameNews {
  return { achievements: [], challenges: [], personalBest: null, firstRun: false, result: result(), ...extra }
}

describe('celebrations of a refresh', () => {
  it('welcomes a reader with earlier reading once, without a toast per unlock or a level-up card', () => {
    const c = celebrationsFor(news({ firstRun: true, achievements: ['a', 'b', 'c', 'd', 'e'] }), null)
    expect(c.toasts).toEqual([
      {
        icon: '🏆',
        tier: null,
        kicker: 'Welcome to achievements',
        title: "You've already earned 12 achievements",
        detail: "From your reading so far. You're level 5: Bookworm.",
        xp: 1200,
      },
    ])
    expect(c.levelUp).toBeNull()
    expect(celebrationsFor(news({ firstRun: true, result: result({ unlockedCount: 0 }) }), null).toasts).toEqual([])
  })

  it('shows three achievements and "And more" for the rest, after the personal best', () => {
    const c = celebrationsFor(
      news({ achievements: ['a', 'b', 'c', 'd', 'e'], personalBest: { pages: 1234, previous: 1000 } }),
      { level: 5, title: 'Bookworm' },
    )
    expect(c.toasts.map((t) => t.title)).toEqual([
      '1,234 pages today: your best day ever!',
      'Title a',
      'Title b',
      'Title c',
      '+2 more achievements',
    ])
    expect(c.toasts[0].detail).toBe('You beat your previous best of 1,000 pages. Keep going: every page now raises your record!')
    expect(c.toasts[1].kicker).toBe('Achievement unlocked · Bronze')
    expect(c.toasts[4]).toMatchObject({ kicker: 'And more', detail: 'See them all in the Trophy Room.', xp: 0 })
    expect(c.levelUp).toBeNull()
  })

  it('names secret achievements and completed challenges', () => {
    const r = result({
      achievements: [achievement('secret-3am', { secret: true, tier: 'gold', tierLabel: 'Gold' })],
      weekly: {
        period: '2026-12-14',
        items: [{ id: 'w-book', key: 'challenge:2026-12-14:w-book', icon: '🏁', title: 'Finish a book this week', xp: 250, goal: 1, value: 1, done: true, progress: 1 }],
      },
    })
    const c = celebrationsFor(news({ result: r, achievements: ['secret-3am'], challenges: ['challenge:2026-12-14:w-book'] }), {
      level: 5,
      title: 'Bookworm',
    })
    expect(c.toasts.map((t) => t.kicker)).toEqual(['Secret achievement unlocked · Gold', 'Weekly challenge complete'])
    expect(c.toasts[1]).toMatchObject({ title: 'Finish a book this week', detail: 'Challenge done. Nice work!', xp: 250 })
  })

  it('shows the level-up card with the new title only when the title changed', () => {
    const up = celebrationsFor(news(), { level: 4, title: 'Page Turner' }).levelUp
    expect(up).toMatchObject({ level: 5, title: 'Bookworm', titleChanged: true })
    const same = celebrationsFor(news({ result: result({ level: 6 }) }), { level: 5, title: 'Bookworm' }).levelUp
    expect(same).toMatchObject({ level: 6, titleChanged: false })
    expect(celebrationsFor(news(), null).levelUp).toBeNull()
  })
})

describe('confetti', () => {
  it('throws 70 pieces in the seven colours in turn, within the ranges of the burst', () => {
    let seed = 1
    const random = () => ((seed = (seed * 16807) % 2147483647) - 1) / 2147483646
    const pieces = confettiPieces(random)
    expect(pieces).toHaveLength(70)
    expect(pieces[7].color).toBe(pieces[0].color)
    for (const p of pieces) {
      expect(p.delay).toBeGreaterThanOrEqual(0)
      expect(p.delay).toBeLessThanOrEqual(0.4)
      expect(p.fall).toBeGreaterThanOrEqual(1.6)
      expect(p.fall).toBeLessThanOrEqual(2.8)
      expect(p.width).toBeGreaterThanOrEqual(6)
      expect(p.width).toBeLessThanOrEqual(12)
      expect(Math.abs(p.drift)).toBeLessThanOrEqual(80)
    }
  })
})
