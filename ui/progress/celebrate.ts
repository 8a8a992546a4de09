// The fanfare and the confetti burst: used by the celebration layer, the goal toast at 100 % and 200 %,
// and the quiz dialog's perfect first try.
import { playTune, toneContext } from './tones'

/** Triangle tones rising by the notes of a chord; the long one climbs two notes higher. */
export function playFanfare(long: boolean): void {
  const ctx = toneContext()
  if (!ctx) return
  const notes = [523.25, 659.25, 783.99, 1046.5, ...(long ? [1318.5, 1568] : [])]
  playTune(ctx, { wave: 'triangle', notes, gap: 0.09, peak: 0.12, rise: 0.02, fade: 0.5, length: 0.55 })
}

export const CONFETTI_COLORS = ['#ef4444', '#f97316', '#facc15', '#22c55e', '#3b82f6', '#a855f7', '#ec4899']

export interface ConfettiPiece {
  left: number // percent of the width
  delay: number // seconds
  fall: number // seconds
  width: number // px; the height is 45 % of it
  drift: number // px, either way
  color: string
}

export function confettiPieces(random: () => number = Math.random): ConfettiPiece[] {
  return Array.from({ length: 70 }, (_, i) => {
    const width = 6 + random() * 6
    return {
      left: random() * 100,
      delay: random() * 0.4,
      fall: 1.6 + random() * 1.2,
      width,
      drift: (random() * 2 - 1) * 80,
      color: CONFETTI_COLORS[i % CONFETTI_COLORS.length],
    }
  })
}

export function prefersReducedMotion(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches
}

/** Throws one burst over the whole window; nothing when the reader asked for reduced motion. */
export function throwConfetti(): void {
  if (prefersReducedMotion()) return
  const layer = document.createElement('div')
  layer.className = 'confetti-burst'
  layer.setAttribute('aria-hidden', 'true')
  let longest = 0
  for (const p of confettiPieces()) {
    const piece = document.createElement('i')
    piece.style.left = `${p.left}%`
    piece.style.width = `${p.width}px`
    piece.style.height = `${p.width * 0.45}px`
    piece.style.background = p.color
    piece.style.animationDelay = `${p.delay}s`
    piece.style.animationDuration = `${p.fall}s`
    piece.style.setProperty('--drift', `${p.drift}px`)
    layer.appendChild(piece)
    longest = Math.max(longest, p.delay + p.fall)
  }
  document.body.appendChild(layer)
  window.setTimeout(() => layer.remove(), longest * 1000 + 100)
}
