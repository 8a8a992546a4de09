// Dragging books on the shelves with the pointer. The cards and shelves only carry data attributes
// (`data-drag-book`, `data-shelf-drop`); the target is found under the pointer when it moves, so a shelf
// of thousands of books registers nothing per card. A mouse drag starts after 6 px, a touch drag after
// the finger stayed within 6 px for 250 ms; near the window's top or bottom edge the page scrolls.
import { type PointerEvent as ReactPointerEvent, useCallback, useEffect, useRef, useState } from 'react'
import { DRAG_DISTANCE_PX, TOUCH_HOLD_MS } from './drag'
import { type Arrangement, shelfDropId } from './shelfDrag'

export interface ShelfDrag {
  bookId: string
  original: Arrangement
  working: Arrangement
}

interface Options {
  // The arrangement as shown when a drag starts.
  arrangement: () => Arrangement
  // Passing over a new target (a card's book id or a "shelf-drop:" id).
  onOver: (drag: ShelfDrag, targetId: string) => Arrangement
  // The drop on the last target (null: over nothing).
  onDrop: (drag: ShelfDrag, targetId: string | null) => void
}

const EDGE_PX = 70
const SCROLL_STEP_PX = 18

// The drop target under a point: the book card whose centre is closest, else the shelf.
function targetAt(x: number, y: number): string | null {
  let best: { id: string; distance: number } | null = null
  for (const el of document.elementsFromPoint(x, y)) {
    const card = (el as HTMLElement).dataset?.dragBook
    if (card !== undefined) {
      const r = el.getBoundingClientRect()
      const distance = Math.hypot(r.left + r.width / 2 - x, r.top + r.height / 2 - y)
      if (!best || distance < best.distance) best = { id: card, distance }
      continue
    }
    const shelf = (el as HTMLElement).dataset?.shelfDrop
    if (shelf !== undefined && !best) return shelfDropId(shelf)
  }
  return best?.id ?? null
}

export function useShelfDrag({ arrangement, onOver, onDrop }: Options) {
  const [drag, setDrag] = useState<ShelfDrag | null>(null)
  const ghost = useRef<HTMLDivElement>(null)
  const current = useRef<ShelfDrag | null>(null)
  const options = useRef({ arrangement, onOver, onDrop })
  options.current = { arrangement, onOver, onDrop }
  const stop = useRef<(() => void) | null>(null)
  useEffect(() => () => stop.current?.(), [])

  const onPointerDown = useCallback((e: ReactPointerEvent) => {
    if (e.pointerType === 'mouse' && e.button !== 0) return
    const card = (e.target as Element).closest<HTMLElement>('[data-drag-book]')
    if (!card || current.current) return
    const bookId = card.dataset.dragBook!
    const startX = e.clientX
    const startY = e.clientY
    const touch = e.pointerType === 'touch'
    const rect = card.getBoundingClientRect()
    let x = startX
    let y = startY
    let target: string | null = null
    let started = false
    let held = !touch
    let frame = 0
    const holdTimer = touch ? window.setTimeout(() => (held = true), TOUCH_HOLD_MS) : 0

    const place = () => {
      const g = ghost.current
      if (g) g.style.transform = `translate(${x - (startX - rect.left)}px, ${y - (startY - rect.top)}px) rotate(-4deg)`
    }
    const follow = () => {
      place()
      const next = targetAt(x, y)
      if (next === target) return
      target = next
      const d = current.current
      if (d && next !== null) {
        const working = options.current.onOver(d, next)
        if (working !== d.working) {
          current.current = { ...d, working }
          setDrag(current.current)
        }
      }
    }
    const scrollNearEdges = () => {
      frame = requestAnimationFrame(scrollNearEdges)
      const step = y < EDGE_PX ? -SCROLL_STEP_PX : y > window.innerHeight - EDGE_PX ? SCROLL_STEP_PX : 0
      if (step === 0) return
      window.scrollBy(0, step)
      follow()
    }
    const begin = () => {
      started = true
      const original = options.current.arrangement()
      current.current = { bookId, original, working: original }
      setDrag(current.current)
      frame = requestAnimationFrame(scrollNearEdges)
      requestAnimationFrame(follow)
    }
    const move = (ev: PointerEvent) => {
      if (ev.pointerId !== e.pointerId) return
      x = ev.clientX
      y = ev.clientY
      if (!started) {
        const far = Math.hypot(x - startX, y - startY) > DRAG_DISTANCE_PX
        if (touch && far && !held) return end(false)
        if (!far && !(touch && held)) return
        begin()
      }
      ev.preventDefault()
      follow()
    }
    // A touch drag holds the page still.
    const holdPage = (ev: TouchEvent) => {
      if (started) ev.preventDefault()
    }
    const end = (drop: boolean) => {
      window.clearTimeout(holdTimer)
      cancelAnimationFrame(frame)
      window.removeEventListener('pointermove', move)
      window.removeEventListener('pointerup', up)
      window.removeEventListener('pointercancel', cancel)
      window.removeEventListener('touchmove', holdPage)
      window.removeEventListener('keydown', key, true)
      stop.current = null
      const d = current.current
      current.current = null
      if (!started || !d) return
      setDrag(null)
      if (drop) options.current.onDrop(d, target)
    }
    const up = (ev: PointerEvent) => {
      if (ev.pointerId === e.pointerId) end(true)
    }
    const cancel = (ev: PointerEvent) => {
      if (ev.pointerId === e.pointerId) end(false)
    }
    const key = (ev: KeyboardEvent) => {
      if (ev.key !== 'Escape' || !started) return
      ev.preventDefault()
      ev.stopPropagation()
      end(false)
    }
    window.addEventListener('pointermove', move, { passive: false })
    window.addEventListener('pointerup', up)
    window.addEventListener('pointercancel', cancel)
    window.addEventListener('touchmove', holdPage, { passive: false })
    window.addEventListener('keydown', key, true)
    stop.current = () => end(false)
  }, [])

  return { drag, ghost, onPointerDown }
}
