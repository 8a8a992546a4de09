// The game layer as the screens see it: the result the core judged (level, XP, achievements, challenges)
// and the news of each refresh. The latest result is shared by every view that shows it (the Trophy
// Room, the level in the user menu).
import { invokeHost, onHostEvent } from '../bridge/host'

export type Tier = 'bronze' | 'silver' | 'gold' | 'platinum' | 'diamond'

export interface AchievementItem {
  id: string
  category: string
  icon: string
  title: string
  description: string
  tier: Tier
  tierLabel: string
  xp: number
  goal: number
  value: number
  progress: number
  unlocked: boolean
  unlockedAt: string | null
  secret: boolean
}

export interface ChallengeItem {
  id: string
  key: string
  icon: string
  title: string
  xp: number
  goal: number
  value: number
  done: boolean
  progress: number
}

export interface GameResult {
  today: string
  xp: number
  level: number
  title: string
  into: number
  span: number
  next: number
  unlockedCount: number
  total: number
  categories: string[]
  achievements: AchievementItem[]
  daily: { period: string; items: ChallengeItem[] }
  weekly: { period: string; items: ChallengeItem[] }
  personalBest: { pages: number; previous: number } | null
}

export interface GameNews {
  achievements: string[]
  challenges: string[]
  personalBest: { pages: number; previous: number } | null
  firstRun: boolean
  result: GameResult
}

type Listener = (result: GameResult) => void
const listeners = new Set<Listener>()
let latest: GameResult | null = null

function share(result: GameResult) {
  latest = result
  for (const l of [...listeners]) l(result)
}

export function latestResult(): GameResult | null {
  return latest
}

export function onResult(listener: Listener): () => void {
  listeners.add(listener)
  return () => {
    listeners.delete(listener)
  }
}

/** Starts the core's schedule of refreshes; answers the first refresh's news. */
export async function startAchievements(): Promise<GameNews> {
  const news = (await invokeHost('achievements.start')) as GameNews
  share(news.result)
  return news
}

/** Refreshes now; the news also reaches the celebration layer as an event. */
export async function refreshAchievements(): Promise<GameResult> {
  const news = (await invokeHost('achievements.refresh')) as GameNews
  share(news.result)
  return news.result
}

export function onAchievementNews(listener: (news: GameNews) => void): () => void {
  return onHostEvent('achievement-news', (data) => {
    const news = data as GameNews
    if (!news || !news.result) return
    share(news.result)
    listener(news)
  })
}

/** Floored, with thousands separators in the en-US style. */
export function formatNumber(n: number): string {
  return Math.floor(n).toLocaleString('en-US')
}

export function xpText(xp: number): string {
  return `+${formatNumber(xp)} XP`
}

export function levelBarPercent(into: number, span: number): number {
  return span > 0 ? Math.min(100, (into / span) * 100) : 0
}
