// The page curl's numbers, apart from WebGL and the DOM: the mesh, the easing, the fold at a given
// progress (the shaders compute the same per vertex and per pixel), and the rectangles a turn works
// with: the crop of a window picture, the sheet area, and the overlap of dialogs and notices.

export const GRID_COLUMNS = 64
export const GRID_ROWS = 40
// The mesh where WebGL is drawn by the processor: each triangle costs the emulated GPU its setup, and half
// as many cells each way keep the cylinder round to the eye (some seven cells across its bend).
export const SOFTWARE_GRID_COLUMNS = 32
export const SOFTWARE_GRID_ROWS = 20
export const CURL_MS = 900
// Viewer distance of the perspective, in window units.
export const VIEWER_DISTANCE = 1600
// A dialog or notice over the page by more than this many square pixels makes the turn a plain one.
export const OVERLAP_LIMIT = 6000
// Paper colour when the picture's corner cannot be read.
export const DEFAULT_PAPER: [number, number, number] = [0.98, 0.98, 0.97]

export interface Rect {
  left: number
  top: number
  right: number
  bottom: number
}

export type Point = [number, number]

/** Grid vertices (u, v) row by row: 65 × 41 points from (0, 0) to (1, 1) for the 64 × 40 cells. */
export function gridVertices(columns = GRID_COLUMNS, rows = GRID_ROWS): Float32Array {
  const out = new Float32Array((columns + 1) * (rows + 1) * 2)
  let i = 0
  for (let row = 0; row <= rows; row++)
    for (let column = 0; column <= columns; column++) {
      out[i++] = column / columns
      out[i++] = row / rows
    }
  return out
}

/** Two triangles per cell, as 16-bit indices into gridVertices of the same cells. */
export function gridIndices(columns = GRID_COLUMNS, rows = GRID_ROWS): Uint16Array {
  const stride = columns + 1
  const out = new Uint16Array(columns * rows * 6)
  let i = 0
  for (let r = 0; r < rows; r++)
    for (let c = 0; c < columns; c++) {
      const k = r * stride + c
      out.set([k, k + 1, k + stride, k + 1, k + stride + 1, k + stride], i)
      i += 6
    }
  return out
}

/** Eased progress: a cubic that starts and ends slowly. */
export function ease(s: number): number {
  const x = Math.min(1, Math.max(0, s))
  return x < 0.5 ? 4 * x * x * x : 1 - (2 - 2 * x) ** 3 / 2
}

export interface Fold {
  angle: number
  normal: Point
  radius: number
  offset: number // the fold line's distance along the normal
  mirror: 0 | 1
  lift: number
  shadow: number // strength of the shadow on the uncovered page
}

/**
 * The fold at progress p (0 flat … 1 turned away) of a W × H sheet; direction −1 is a backward turn.
 * Written into `out` when given (the curl's frames reuse one fold), else into a new one.
 */
export function foldAt(p: number, direction: 1 | -1, width: number, height: number, out?: Fold): Fold {
  const fold = out ?? { angle: 0, normal: [0, 0], radius: 0, offset: 0, mirror: 0, lift: 0, shadow: 0 }
  const angle = 0.55 * (1 - p) + 0.05
  const nx = Math.cos(angle)
  const ny = Math.sin(angle)
  const radius = Math.min(70, Math.max(24, 0.07 * width))
  const start = nx * width + ny * height + 3 * radius
  const lift = Math.min(1, 6 * p)
  fold.angle = angle
  fold.normal[0] = nx
  fold.normal[1] = ny
  fold.radius = radius
  fold.offset = start + (-Math.PI * radius - radius - start) * p
  fold.mirror = direction < 0 ? 1 : 0
  fold.lift = lift
  fold.shadow = 0.42 * lift * (1 - 0.6 * p)
  return fold
}

// The unit square's corners in order round it, for the shadow's part of it.
const SQUARE: Point[] = [
  [0, 0],
  [1, 0],
  [1, 1],
  [0, 1],
]

/**
 * The part of the sheet's square (quad coordinates 0..1) past the fold line, where the shadow can be
 * anything but clear, written into `out` as a convex polygon (x, y pairs, at most five corners): the shadow
 * is drawn over it alone instead of over the whole canvas. Answers the number of corners (0: none).
 */
export function shadowArea(fold: Fold, width: number, height: number, out: Float32Array): number {
  const [nx, ny] = fold.normal
  const past = (u: number, v: number) => (fold.mirror ? width - u * width : u * width) * nx + v * height * ny - fold.offset
  let n = 0
  for (let i = 0; i < 4; i++) {
    const [au, av] = SQUARE[i]
    const [bu, bv] = SQUARE[(i + 1) % 4]
    const a = past(au, av)
    const b = past(bu, bv)
    if (a > 0) {
      out[n * 2] = au
      out[n * 2 + 1] = av
      n++
    }
    // The fold line crosses this side: its crossing is a corner too.
    if (a > 0 !== b > 0) {
      const k = a / (a - b)
      out[n * 2] = au + (bu - au) * k
      out[n * 2 + 1] = av + (bv - av) * k
      n++
    }
  }
  return n < 3 ? 0 : n
}

export interface Bent {
  x: number
  y: number
  height: number
  t: number // distance past the fold line (negative: still flat)
}

/** Where the sheet's point (u, v) lies under the fold, before perspective. */
export function bend(u: number, v: number, fold: Fold, width: number, height: number): Bent {
  const [nx, ny] = fold.normal
  const R = fold.radius
  let qx = u * width
  const qy = v * height
  if (fold.mirror) qx = width - qx
  const t = qx * nx + qy * ny - fold.offset
  let x = qx
  let y = qy
  let h = 0
  if (t > 0 && t < Math.PI * R) {
    const b = t / R
    x = qx - nx * t + nx * R * Math.sin(b)
    y = qy - ny * t + ny * R * Math.sin(b)
    h = R * (1 - Math.cos(b))
  } else if (t >= Math.PI * R) {
    x = qx - nx * (2 * t - Math.PI * R)
    y = qy - ny * (2 * t - Math.PI * R)
    h = 2 * R
  }
  if (fold.mirror) x = width - x
  return { x, y, height: h, t }
}

/** The drawn point of a bent one, seen from the viewer in front of the page's centre. */
export function perspective(b: Bent, width: number, height: number): Point {
  const k = VIEWER_DISTANCE / (VIEWER_DISTANCE - b.height)
  return [width / 2 + (b.x - width / 2) * k, height / 2 + (b.y - height / 2) * k]
}

/** Shade of the printed side (b ≤ π/2) or the back of the sheet at distance t past the fold. */
export function shade(t: number, fold: Fold): { back: boolean; shade: number } {
  const b = Math.min(Math.PI, Math.max(0, t / fold.radius))
  if (b > Math.PI / 2) return { back: true, shade: 0.72 + 0.28 * -Math.cos(b) }
  let s = 1 - 0.38 * Math.sin(b)
  if (t < 0) s *= 1 - 0.22 * fold.lift * Math.exp(t / (0.9 * fold.radius))
  return { back: false, shade: s }
}

/** The pixels of a window picture that show an area; null under 8 × 8 pixels. */
export function cropOf(
  pictureWidth: number,
  pictureHeight: number,
  windowWidth: number,
  area: Rect,
): { x: number; y: number; width: number; height: number } | null {
  if (!(windowWidth > 0) || !(pictureWidth > 0)) return null
  const scale = pictureWidth / windowWidth
  const x = Math.max(0, Math.round(area.left * scale))
  const y = Math.max(0, Math.round(area.top * scale))
  const width = Math.min(pictureWidth - x, Math.round((area.right - area.left) * scale))
  const height = Math.min(pictureHeight - y, Math.round((area.bottom - area.top) * scale))
  return width < 8 || height < 8 ? null : { x, y, width, height }
}

export function overlap(a: Rect, b: Rect): number {
  const w = Math.min(a.right, b.right) - Math.max(a.left, b.left)
  const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top)
  return w > 0 && h > 0 ? w * h : 0
}

/** True when some dialog or notice covers more of the area than a curl may hide. */
export function coveredByOverlay(area: Rect, overlays: Rect[]): boolean {
  return overlays.some((r) => overlap(area, r) > OVERLAP_LIMIT)
}

/** A rectangle cut to the area, or the area itself when little of it is left. */
export function fitted(r: Rect, area: Rect): Rect {
  const cut = {
    left: Math.max(r.left, area.left),
    top: Math.max(r.top, area.top),
    right: Math.min(r.right, area.right),
    bottom: Math.min(r.bottom, area.bottom),
  }
  return cut.right - cut.left > 40 && cut.bottom - cut.top > 40 ? cut : { ...area }
}

/** Fixed layout: the shown pages' frames over the area, together. */
export function fixedSheet(area: Rect, frames: Rect[]): Rect {
  const shown = frames.filter((f) => f.right - f.left >= 1 && overlap(f, area) > 0)
  if (!shown.length) return { ...area }
  return fitted(
    {
      left: Math.min(...shown.map((f) => f.left)),
      top: Math.min(...shown.map((f) => f.top)),
      right: Math.max(...shown.map((f) => f.right)),
      bottom: Math.max(...shown.map((f) => f.bottom)),
    },
    area,
  )
}

export interface Column {
  left: number
  right: number
  size: string // the area's rounded width × height it was found in
}

/**
 * Reflowable books: the text column of the screen's line boxes, widened by the column remembered for an
 * area of the same size (so a short last page turns as a whole column). Answers the sheet and the column
 * to remember.
 */
export function reflowableSheet(area: Rect, lines: Rect[], remembered: Column | null): { sheet: Rect; column: Column | null } {
  const size = `${Math.round(area.right - area.left)}×${Math.round(area.bottom - area.top)}`
  let left = Infinity
  let right = -Infinity
  for (const line of lines) {
    const centre = (line.left + line.right) / 2
    if (line.right - line.left < 1 || centre < area.left || centre > area.right) continue
    left = Math.min(left, line.left)
    right = Math.max(right, line.right)
  }
  if (remembered?.size === size) {
    left = Math.min(left, remembered.left)
    right = Math.max(right, remembered.right)
  }
  if (!(right > left)) return { sheet: { ...area }, column: remembered }
  const column = { left, right, size }
  return { sheet: fitted({ left: left - 40, top: area.top, right: right + 40, bottom: area.bottom }, area), column }
}
