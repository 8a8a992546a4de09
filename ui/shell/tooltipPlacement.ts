// Where a tooltip goes: centred 8 px under its target and kept 8 px inside the window; 8 px above the
// target when it would pass the bottom edge less 8 px.

export interface Rect {
  left: number
  top: number
  width: number
  height: number
}

export const TIP_GAP = 8
export const TIP_EDGE = 8

export function placeTooltip(
  target: Rect,
  tip: { width: number; height: number },
  view: { width: number; height: number },
): { left: number; top: number } {
  const centred = target.left + target.width / 2 - tip.width / 2
  const left = Math.max(TIP_EDGE, Math.min(centred, view.width - TIP_EDGE - tip.width))
  const below = target.top + target.height + TIP_GAP
  const top = below + tip.height > view.height - TIP_EDGE ? target.top - TIP_GAP - tip.height : below
  return { left, top }
}

/** The shortcut combinations of a `data-keys` value, each split into its keys ("Ctrl+K" → ["Ctrl", "K"]). */
export function shortcutCombos(keys: string | null | undefined): string[][] {
  if (!keys) return []
  return keys
    .split(/\s+/)
    .filter(Boolean)
    .map((combo) => {
      // A combination ending in "++" has the plus key itself as its last key.
      if (combo === '+') return ['+']
      if (combo.endsWith('++')) return [...combo.slice(0, -2).split('+'), '+']
      return combo.split('+')
    })
}
