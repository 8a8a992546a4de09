// The opening animation's timeline: where the book stands at each of its four moments, for a window and
// the cover's rectangle on the shelf. One timeline of 1,400 ms, linear overall, each segment eased.
// Closing plays the same timeline backwards.

export const OPENING_MS = 1400
export const SEGMENT_EASING = 'cubic-bezier(0.45, 0, 0.25, 1)'
// The moments that end a segment: the book reaches the centre, the cover is open, the page fills the window.
export const AT_CENTRE = 0.32
export const OPENED = 0.62

export interface Rect {
  left: number
  top: number
  width: number
  height: number
}

/** The book's place: its top-left corner (the top of the spine) and its scale, about that corner. */
export interface BookPlace {
  x: number
  y: number
  scale: number
  opacity: number
}

export interface OpeningTimeline {
  width: number // the book's size at scale 1
  height: number
  start: BookPlace // on the shelf
  centre: BookPlace // closed, centred
  opened: BookPlace // the spine on the centre line, the spread centred
  filled: BookPlace // the page fills the window
}

export function openingTimeline(window: { width: number; height: number }, cover: Rect | null): OpeningTimeline {
  const height = Math.min(window.height * 0.7, 520)
  const width = (height * 2) / 3
  const cx = window.width / 2
  const top = (window.height - height) / 2
  const centre = { x: cx - width / 2, y: top, scale: 1, opacity: 1 }
  const opened = { x: cx, y: top, scale: 1, opacity: 1 }
  const zoom = Math.max(window.width / width, window.height / height) * 1.04
  const filled = {
    x: cx - (width * zoom) / 2,
    y: window.height / 2 - (height * zoom) / 2,
    scale: zoom,
    opacity: 1,
  }
  // Without a cover to fly from (or back to), the far end is the book small, below and faded out.
  const start = cover
    ? { x: cover.left, y: cover.top, scale: cover.width / width, opacity: 1 }
    : { x: centre.x - width / 2, y: centre.y + height * 0.6, scale: 0.2, opacity: 0 }
  return { width, height, start, centre, opened, filled }
}

export function placeTransform(p: BookPlace): string {
  return `translate(${p.x}px, ${p.y}px) scale(${p.scale})`
}
