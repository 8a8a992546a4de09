// The highlighter's eight colours, in the order they are offered: the swatch for buttons and the pen, and
// the overlay drawn over the text.

export type HighlightColor = 'red' | 'orange' | 'yellow' | 'green' | 'blue' | 'indigo' | 'violet' | 'pink'

export const COLORS: { name: HighlightColor; swatch: string; overlay: string }[] = [
  { name: 'red', swatch: '#ef4444', overlay: 'rgba(239, 68, 68, 0.38)' },
  { name: 'orange', swatch: '#f97316', overlay: 'rgba(249, 115, 22, 0.4)' },
  { name: 'yellow', swatch: '#facc15', overlay: 'rgba(250, 204, 21, 0.48)' },
  { name: 'green', swatch: '#22c55e', overlay: 'rgba(34, 197, 94, 0.38)' },
  { name: 'blue', swatch: '#3b82f6', overlay: 'rgba(59, 130, 246, 0.36)' },
  { name: 'indigo', swatch: '#6366f1', overlay: 'rgba(99, 102, 241, 0.4)' },
  { name: 'violet', swatch: '#a855f7', overlay: 'rgba(168, 85, 247, 0.38)' },
  { name: 'pink', swatch: '#ec4899', overlay: 'rgba(236, 72, 153, 0.36)' },
]

export function isColor(name: unknown): name is HighlightColor {
  return COLORS.some((c) => c.name === name)
}

export function swatchOf(name: string): string {
  return COLORS.find((c) => c.name === name)?.swatch ?? '#facc15'
}

export function overlayOf(name: string): string {
  return COLORS.find((c) => c.name === name)?.overlay ?? 'rgba(250, 204, 21, 0.48)'
}

export function capitalised(name: string): string {
  return name.charAt(0).toUpperCase() + name.slice(1)
}

// The pen: none (never chosen), "ask" (a colour for every selection) or a colour (highlight at once).
export type Pen = HighlightColor | 'ask' | null

// The pen and the last colour from the stored `highlight_color` and `highlight_last_color`.
export function penFromSettings(color: string | null, last: string | null): { pen: Pen; last: HighlightColor | null } {
  const pen: Pen = color === 'ask' || isColor(color) ? (color as Pen) : null
  return { pen, last: isColor(color) ? color : isColor(last) ? last : null }
}
