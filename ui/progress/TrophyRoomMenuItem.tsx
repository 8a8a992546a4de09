// The user menu's way into the Trophy Room, with the level and a small bar of the XP into it.
import { useEffect, useState } from 'react'
import type { MenuItem } from '../shell/Menu'
import { hasFeature } from '../shell/features'
import { type GameResult, latestResult, levelBarPercent, onResult } from './achievements'

function LevelLine() {
  const [r, setR] = useState<GameResult | null>(latestResult())
  useEffect(() => onResult(setR), [])
  if (!r) return <>🏆 Trophy Room</>
  return (
    <span className="menu-level">
      <span>
        🏆 Level {r.level}: {r.title}
      </span>
      <span className="level-bar menu-level-bar">
        <div style={{ width: `${levelBarPercent(r.into, r.span)}%` }} />
      </span>
    </span>
  )
}

export function trophyRoomMenuItems(open: (() => void) | undefined): MenuItem[] {
  if (!open || !hasFeature('levels')) return []
  return [{ label: <LevelLine />, hint: 'Trophy Room', onSelect: open }]
}
