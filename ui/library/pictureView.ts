// The picture editor's view: a picture shown at scale s with its top-left corner at (x, y) inside a
// frame, in frame pixels. The picture always covers the whole frame: the scale never drops below the
// smallest one that fills it, nor rises above five times that, and the picture never leaves an empty edge.

export interface Size {
  width: number
  height: number
}

export interface PictureView {
  scale: number
  x: number
  y: number
}

/** The framed part of the original picture, in its own pixels. */
export interface PictureArea {
  left: number
  top: number
  width: number
  height: number
}

export const BOOK_FRAME: Size = { width: 200, height: 300 }
export const ROUND_FRAME: Size = { width: 280, height: 280 }
export const MAX_ZOOM = 5
export const BUTTON_ZOOM = 1.2
export const KEY_ZOOM = 1.1
const WHEEL_RATE = 0.0015
const ARROW_STEP = 8
const ARROW_STEP_SHIFT = 30

export function smallestScale(frame: Size, picture: Size): number {
  return Math.max(frame.width / picture.width, frame.height / picture.height)
}

/** The view at the start and after "Reset": the smallest scale, the picture centred. */
export function startView(frame: Size, picture: Size): PictureView {
  const m = smallestScale(frame, picture)
  return { scale: m, x: (frame.width - picture.width * m) / 2, y: (frame.height - picture.height * m) / 2 }
}

const clamp = (v: number, low: number, high: number) => Math.min(high, Math.max(low, v))

export function clampView(frame: Size, picture: Size, view: PictureView): PictureView {
  const m = smallestScale(frame, picture)
  const scale = clamp(view.scale, m, MAX_ZOOM * m)
  return {
    scale,
    x: clamp(view.x, frame.width - picture.width * scale, 0),
    y: clamp(view.y, frame.height - picture.height * scale, 0),
  }
}

/** A new scale with the frame point (p, q) kept where it is (as far as the clamping allows). */
export function zoomAbout(frame: Size, picture: Size, view: PictureView, scale: number, p: number, q: number): PictureView {
  const m = smallestScale(frame, picture)
  const next = clamp(scale, m, MAX_ZOOM * m)
  const ratio = next / view.scale
  return clampView(frame, picture, { scale: next, x: p - (p - view.x) * ratio, y: q - (q - view.y) * ratio })
}

/** Zooms about the frame's centre: the buttons, keys and slider. */
export function zoomAtCentre(frame: Size, picture: Size, view: PictureView, scale: number): PictureView {
  return zoomAbout(frame, picture, view, scale, frame.width / 2, frame.height / 2)
}

export function wheelScale(scale: number, deltaY: number): number {
  return scale * Math.exp(-WHEEL_RATE * deltaY)
}

export function moveBy(frame: Size, picture: Size, view: PictureView, dx: number, dy: number): PictureView {
  return clampView(frame, picture, { ...view, x: view.x + dx, y: view.y + dy })
}

/** How far an arrow key moves the picture, or null for another key. */
export function arrowMove(key: string, shift: boolean): { dx: number; dy: number } | null {
  const step = shift ? ARROW_STEP_SHIFT : ARROW_STEP
  switch (key) {
    case 'ArrowLeft':
      return { dx: step, dy: 0 }
    case 'ArrowRight':
      return { dx: -step, dy: 0 }
    case 'ArrowUp':
      return { dx: 0, dy: step }
    case 'ArrowDown':
      return { dx: 0, dy: -step }
    default:
      return null
  }
}

/** The zoom the slider shows: the scale over the smallest one, 1 to 5. */
export function zoomLevel(frame: Size, picture: Size, view: PictureView): number {
  return view.scale / smallestScale(frame, picture)
}

export function canZoomOut(level: number): boolean {
  return level > 1 + 0.001
}

export function canZoomIn(level: number): boolean {
  return level < MAX_ZOOM - 0.001
}

/** The part of the original picture inside the frame. */
export function framedArea(frame: Size, view: PictureView): PictureArea {
  return { left: -view.x / view.scale, top: -view.y / view.scale, width: frame.width / view.scale, height: frame.height / view.scale }
}
