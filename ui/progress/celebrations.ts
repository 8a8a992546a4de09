// What a refresh's news turns into on screen: the toasts (in order) and whether a level-up card shows.
// Kept apart from the layer that draws them so the rules read (and test) without React.
import { type GameNews, type GameResult, type Tier, formatNumber } from './achievements'

export interface CelebrationToast {
  icon: string
  tier: Tier | null
  kicker: string
  title: string
  detail: string
  xp: number
}

export interface LevelUp {
  level: number
  title: string
  titleChanged: boolean
  into: number
  span: number
  next: number
}

export interface Celebrations {
  toasts: CelebrationToast[]
  levelUp: LevelUp | null
}

const MAX_ACHIEVEMENT_TOASTS = 3

export interface SeenLevel {
  level: number
  title: string
}

/** previous: the level seen at the previous refresh in this run of the program (null at first). */
export function celebrationsFor(news: GameNews, previous: SeenLevel | null): Celebrations {
  const r = news.result
  if (news.firstRun) {
    // The first refresh on an account with earlier reading: one welcome, not a toast per unlock.
    if (r.unlockedCount === 0) return { toasts: [], levelUp: null }
    return {
      toasts: [
        {
          icon: '🏆',
          tier: null,
          kicker: 'Welcome to achievements',
          title: `You've already earned ${formatNumber(r.unlockedCount)} achievements`,
          detail: `From your reading so far. You're level ${r.level}: ${r.title}.`,
          xp: r.xp,
        },
      ],
      levelUp: null,
    }
  }
  const toasts: CelebrationToast[] = []
  if (news.personalBest) {
    toasts.push({
      icon: '🔥',
      tier: null,
      kicker: 'New personal record',
      title: `${formatNumber(news.personalBest.pages)} pages today: your best day ever!`,
      detail: `You beat your previous best of ${formatNumber(news.personalBest.previous)} pages. Keep going: every page now raises your record!`,
      xp: 50,
    })
  }
  const unlocked = news.achievements
    .map((id) => r.achievements.find((a) => a.id === id))
    .filter((a): a is NonNullable<typeof a> => !!a)
  for (const a of unlocked.slice(0, MAX_ACHIEVEMENT_TOASTS)) {
    toasts.push({
      icon: a.icon,
      tier: a.tier,
      kicker: `${a.secret ? 'Secret achievement unlocked' : 'Achievement unlocked'} · ${a.tierLabel}`,
      title: a.title,
      detail: a.description,
      xp: a.xp,
    })
  }
  for (const key of news.challenges) {
    const id = key.slice(key.lastIndexOf(':') + 1)
    const item = [...r.daily.items, ...r.weekly.items].find((c) => c.key === key)
    if (!item) continue
    toasts.push({
      icon: item.icon,
      tier: null,
      kicker: id.startsWith('w-') ? 'Weekly challenge complete' : 'Daily challenge complete',
      title: item.title,
      detail: 'Challenge done. Nice work!',
      xp: item.xp,
    })
  }
  if (unlocked.length > MAX_ACHIEVEMENT_TOASTS) {
    toasts.push({
      icon: '🏆',
      tier: null,
      kicker: 'And more',
      title: `+${unlocked.length - MAX_ACHIEVEMENT_TOASTS} more achievements`,
      detail: 'See them all in the Trophy Room.',
      xp: 0,
    })
  }
  return { toasts, levelUp: levelUpFrom(r, previous) }
}

function levelUpFrom(r: GameResult, previous: SeenLevel | null): LevelUp | null {
  if (previous === null || r.level <= previous.level) return null
  return {
    level: r.level,
    title: r.title,
    titleChanged: previous.title !== r.title,
    into: r.into,
    span: r.span,
    next: r.next,
  }
}
