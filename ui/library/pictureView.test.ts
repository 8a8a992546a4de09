import { describe, expect, it } from 'vitest'
import {
  arrowMove,
  BOOK_FRAME,
  canZoomIn,
  canZoomOut,
  clampView,
  framedArea,
  moveBy,
  ROUND_FRAME,
  startView,
  wheelScale,
  zoomAbout,
  zoomAtCentre,
  zoomLevel,
} from './pictureView'

const close = (a: number, b: number) => expect(a).toBeCloseTo(b, 6)

describe('the picture editor view', () => {
  it.each([
    // frame, picture, start scale, x, y
    ['wide picture framed by its height', BOOK_FRAME, { width: 3000, height: 500 }, 0.6, -800, 0],
    ['tall picture framed by its width', BOOK_FRAME, { width: 400, height: 1200 }, 0.5, 0, -150],
    ['small picture grows to the frame', BOOK_FRAME, { width: 100, height: 150 }, 2, 0, 0],
    ['round frame, landscape', ROUND_FRAME, { width: 1400, height: 700 }, 0.4, -140, 0],
  ])('%s starts centred at the smallest scale', (_, frame, picture, scale, x, y) => {
    const view = startView(frame, picture)
    close(view.scale, scale)
    close(view.x, x)
    close(view.y, y)
    expect(zoomLevel(frame, picture, view)).toBeCloseTo(1)
  })

  it('never shows an empty edge nor zooms beyond its range', () => {
    const picture = { width: 3000, height: 500 }
    const start = startView(BOOK_FRAME, picture)
    const cases: [string, { scale: number; x: number; y: number }, { scale: number; x: number; y: number }][] = [
      ['dragged past the left edge', { ...start, x: 50 }, { scale: 0.6, x: 0, y: 0 }],
      ['dragged past the right edge', { ...start, x: -5000 }, { scale: 0.6, x: 200 - 1800, y: 0 }],
      ['dragged down', { ...start, y: 40 }, { scale: 0.6, x: -800, y: 0 }],
      ['zoomed below the smallest scale', { ...start, scale: 0.1 }, { scale: 0.6, x: -800, y: 0 }],
      ['zoomed above five times', { scale: 10, x: -100, y: -100 }, { scale: 3, x: -100, y: -100 }],
    ]
    for (const [name, view, want] of cases) {
      const got = clampView(BOOK_FRAME, picture, view)
      expect(got, name).toEqual(want)
    }
    expect(moveBy(BOOK_FRAME, picture, start, 0, -30).y).toBe(0)
  })

  it('zooming keeps the point under the pointer in place', () => {
    const picture = { width: 1200, height: 1800 }
    const start = startView(BOOK_FRAME, picture)
    const [p, q] = [60, 90]
    const pictureX = (p - start.x) / start.scale
    const pictureY = (q - start.y) / start.scale
    const zoomed = zoomAbout(BOOK_FRAME, picture, start, wheelScale(start.scale, -400), p, q)
    expect(zoomed.scale).toBeGreaterThan(start.scale)
    close(zoomed.x + pictureX * zoomed.scale, p)
    close(zoomed.y + pictureY * zoomed.scale, q)
    // Zooming out again by the same wheel turn comes back to where it started.
    const back = zoomAbout(BOOK_FRAME, picture, zoomed, wheelScale(zoomed.scale, 400), p, q)
    close(back.scale, start.scale)
    close(back.x, start.x)
  })

  it('buttons zoom about the centre and stop at the ends of the range', () => {
    const picture = { width: 600, height: 900 }
    let view = startView(BOOK_FRAME, picture)
    expect(canZoomOut(zoomLevel(BOOK_FRAME, picture, view))).toBe(false)
    for (let i = 0; i < 20; i++) view = zoomAtCentre(BOOK_FRAME, picture, view, view.scale * 1.2)
    expect(zoomLevel(BOOK_FRAME, picture, view)).toBeCloseTo(5)
    expect(canZoomIn(zoomLevel(BOOK_FRAME, picture, view))).toBe(false)
    // The centre of the frame shows the centre of the picture throughout.
    const area = framedArea(BOOK_FRAME, view)
    close(area.left + area.width / 2, 300)
    close(area.top + area.height / 2, 450)
  })

  it('arrow keys move by 8 px, 30 with Shift', () => {
    expect(arrowMove('ArrowLeft', false)).toEqual({ dx: 8, dy: 0 })
    expect(arrowMove('ArrowRight', true)).toEqual({ dx: -30, dy: 0 })
    expect(arrowMove('ArrowUp', false)).toEqual({ dx: 0, dy: 8 })
    expect(arrowMove('ArrowDown', true)).toEqual({ dx: 0, dy: -30 })
    expect(arrowMove('a', false)).toBeNull()
  })

  it('the framed area is the frame in the picture’s own pixels', () => {
    expect(framedArea(BOOK_FRAME, { scale: 0.5, x: -100, y: -60 })).toEqual({ left: 200, top: 120, width: 400, height: 600 })
    const wide = startView(BOOK_FRAME, { width: 3000, height: 500 })
    const area = framedArea(BOOK_FRAME, wide)
    close(area.height, 500)
    close(area.width, 1000 / 3)
    close(area.left, (3000 - 1000 / 3) / 2)
  })
})
