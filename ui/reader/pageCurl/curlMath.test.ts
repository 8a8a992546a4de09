import { describe, expect, it } from 'vitest'
import {
  bend,
  type Column,
  coveredByOverlay,
  cropOf,
  ease,
  fitted,
  fixedSheet,
  foldAt,
  gridIndices,
  gridVertices,
  perspective,
  type Rect,
  reflowableSheet,
  shade,
  shadowArea,
} from './curlMath'

const rect = (left: number, top: number, right: number, bottom: number): Rect => ({ left, top, right, bottom })

describe('the mesh', () => {
  it('lays 65 × 41 vertices row by row and two triangles per cell', () => {
    const v = gridVertices()
    expect(v.length).toBe(65 * 41 * 2)
    expect([v[0], v[1]]).toEqual([0, 0])
    expect([v[2], v[3]]).toEqual([Math.fround(1 / 64), 0])
    expect([v[65 * 2], v[65 * 2 + 1]]).toEqual([0, Math.fround(1 / 40)])
    expect([v[v.length - 2], v[v.length - 1]]).toEqual([1, 1])
    const i = gridIndices()
    expect(i.length).toBe(64 * 40 * 6)
    // cell row 1, column 2: k = 67
    const cell = (1 * 64 + 2) * 6
    expect(Array.from(i.slice(cell, cell + 6))).toEqual([67, 68, 132, 68, 133, 132])
    expect(Math.max(...i)).toBe(65 * 41 - 1)
  })

  it.each([
    [64, 40],
    [32, 20],
  ])('of %i × %i cells covers the sheet once, every triangle turning the same way', (columns, rows) => {
    const v = gridVertices(columns, rows)
    const i = gridIndices(columns, rows)
    expect(v.length).toBe((columns + 1) * (rows + 1) * 2)
    expect(Math.max(...i)).toBe((columns + 1) * (rows + 1) - 1)
    let area = 0
    for (let k = 0; k < i.length; k += 3) {
      const [ax, ay, bx, by, cx, cy] = [i[k], i[k + 1], i[k + 2]].flatMap((n) => [v[n * 2], v[n * 2 + 1]])
      const signed = ((bx - ax) * (cy - ay) - (cx - ax) * (by - ay)) / 2
      expect(signed).toBeGreaterThan(0)
      area += signed
    }
    expect(area).toBeCloseTo(1, 6)
  })
})

describe('easing', () => {
  it.each([
    [0, 0],
    [0.25, 0.0625],
    [0.5, 0.5],
    [0.75, 0.9375],
    [1, 1],
    [1.5, 1],
  ])('s = %s eases to %s', (s, e) => expect(ease(s)).toBeCloseTo(e, 10))
})

describe('the fold', () => {
  it.each([
    // width, radius: 7 % of the width, between 24 and 70
    [200, 24],
    [600, 42],
    [1200, 70],
  ])('a sheet %s wide curls with radius %s', (w, r) => expect(foldAt(0.5, 1, w, 700).radius).toBeCloseTo(r, 10))

  it('starts beyond the far corner and ends beyond the near edge', () => {
    const start = foldAt(0, 1, 600, 800)
    expect(start.angle).toBeCloseTo(0.6, 10)
    expect(start.offset).toBeCloseTo(Math.cos(0.6) * 600 + Math.sin(0.6) * 800 + 3 * 42, 8)
    expect([start.lift, start.shadow]).toEqual([0, 0])
    const end = foldAt(1, 1, 600, 800)
    expect(end.angle).toBeCloseTo(0.05, 10)
    expect(end.offset).toBeCloseTo(-Math.PI * 42 - 42, 8)
    const early = foldAt(0.1, -1, 600, 800)
    expect(early.mirror).toBe(1)
    expect(early.lift).toBeCloseTo(0.6, 10)
    expect(early.shadow).toBeCloseTo(0.42 * 0.6 * 0.94, 10)
    // A fold written into an earlier one is that fold, the same as a new one.
    const reused = foldAt(1, 1, 600, 800, foldAt(0.1, -1, 600, 800))
    expect(reused).toEqual(end)
  })

  const grid = Array.from(gridVertices())
  const points = grid.flatMap((_, k) => (k % 2 ? [] : [[grid[k], grid[k + 1]] as [number, number]]))

  it('covers the page exactly at progress 0', () => {
    const fold = foldAt(0, 1, 600, 800)
    for (const [u, v] of points) {
      const b = bend(u, v, fold, 600, 800)
      expect(b.t).toBeLessThanOrEqual(0)
      expect(perspective(b, 600, 800)).toEqual([u * 600, v * 800])
    }
  })

  it('has turned every point out of the picture at progress 1', () => {
    for (const dir of [1, -1] as const) {
      const fold = foldAt(1, dir, 600, 800)
      for (const [u, v] of points) {
        const b = bend(u, v, fold, 600, 800)
        expect(b.height).toBe(2 * fold.radius)
        const [x, y] = perspective(b, 600, 800)
        // beyond the edge the sheet was lifted from: the right edge forwards, the left edge backwards
        const along = (dir > 0 ? x : 600 - x) * fold.normal[0] + y * fold.normal[1]
        expect(along).toBeLessThan(0)
      }
    }
  })

  it('wraps points just past the fold round the cylinder, and mirrors a backward turn', () => {
    const w = 600
    const h = 800
    const forward = foldAt(0.4, 1, w, h)
    const backward = foldAt(0.4, -1, w, h)
    let wrapped = 0
    for (const [u, v] of points) {
      const f = bend(u, v, forward, w, h)
      const b = bend(1 - u, v, backward, w, h)
      expect(b.x).toBeCloseTo(w - f.x, 6)
      expect(b.y).toBeCloseTo(f.y, 6)
      expect(b.height).toBeCloseTo(f.height, 6)
      if (f.t > 0 && f.t < Math.PI * forward.radius) {
        wrapped++
        expect(f.height).toBeCloseTo(forward.radius * (1 - Math.cos(f.t / forward.radius)), 6)
      }
    }
    expect(wrapped).toBeGreaterThan(0)
  })

  it.each([
    // t as a share of the radius, lift, back of the sheet, shade
    [-10, 0, false, 1],
    [-1e-9, 1, false, 0.78],
    [1.5, 1, false, 1 - 0.38 * Math.sin(1.5)],
    [(3 * Math.PI) / 4, 1, true, 0.72 + 0.28 * Math.SQRT1_2],
    [Math.PI, 1, true, 1],
    [8, 1, true, 1],
  ])('shades t = %sR (lift %s): back %s, shade %s', (share, lift, back, value) => {
    const fold = { ...foldAt(0.5, 1, 600, 800), lift }
    const s = shade(share * fold.radius, fold)
    expect(s.back).toBe(back)
    expect(s.shade).toBeCloseTo(value, 6)
  })
})

describe('the crop of a window picture', () => {
  it.each([
    // picture width × height, window width, area, crop
    [2200, 1520, 1100, rect(100, 48, 700, 712), { x: 200, y: 96, width: 1200, height: 1328 }],
    [1100, 760, 1100, rect(-20, -5, 300, 400), { x: 0, y: 0, width: 320, height: 405 }],
    [2200, 1520, 1100, rect(1000, 700, 1200, 900), { x: 2000, y: 1400, width: 200, height: 120 }],
    [1100, 760, 1100, rect(10, 10, 17, 400), null],
    [1100, 760, 0, rect(0, 0, 600, 600), null],
  ])('picture %s×%s of a window %s wide over %o', (pw, ph, ww, area, crop) => expect(cropOf(pw, ph, ww, area)).toEqual(crop))
})

describe('dialogs and notices over the page', () => {
  const page = rect(0, 48, 1100, 712)
  it.each([
    ['no overlay', [], false],
    ['a toast of exactly 6,000 px²', [rect(800, 600, 1100, 620)], false],
    ['a toast of 6,300 px²', [rect(800, 600, 1100, 621)], true],
    ['a big notice mostly outside the page', [rect(0, 700, 1100, 760)], true],
    ['a dialog beside the page', [rect(1100, 48, 1400, 712)], false],
    ['a dialog over the page', [rect(300, 200, 800, 500)], true],
  ])('%s', (_, overlays, covered) => expect(coveredByOverlay(page, overlays as Rect[])).toBe(covered))
})

describe('the sheet area', () => {
  const area = rect(0, 48, 1000, 712)

  it.each([
    ['a rectangle inside', rect(100, 100, 500, 600), rect(100, 100, 500, 600)],
    ['a rectangle over the edge', rect(-50, 0, 300, 900), rect(0, 48, 300, 712)],
    ['a sliver', rect(980, 100, 1200, 600), area],
    ['a rectangle outside', rect(2000, 0, 2100, 100), area],
  ])('fits %s', (_, r, out) => expect(fitted(r, area)).toEqual(out))

  it.each([
    ['no frame', [], area],
    ['one page', [rect(250, 48, 750, 712)], rect(250, 48, 750, 712)],
    ['a spread', [rect(100, 60, 500, 700), rect(500, 50, 900, 700)], rect(100, 50, 900, 700)],
    ['a page of no width and one off screen', [rect(300, 48, 300, 712), rect(-900, 48, -100, 712), rect(200, 48, 800, 712)], rect(200, 48, 800, 712)],
  ])('fixed layout with %s', (_, frames, out) => expect(fixedSheet(area, frames as Rect[])).toEqual(out))

  it('turns the text column with a margin, and a short last page as the remembered column', () => {
    const lines = [rect(200, 100, 800, 120), rect(200, 120, 760, 140), rect(1400, 100, 1900, 120), rect(500, 140, 500, 160)]
    const first = reflowableSheet(area, lines, null)
    expect(first.sheet).toEqual(rect(160, 48, 840, 712))
    expect(first.column).toEqual({ left: 200, right: 800, size: '1000×664' })
    // The last page holds one short line: it still turns as the whole column.
    const last = reflowableSheet(area, [rect(200, 100, 400, 120)], first.column)
    expect(last.sheet).toEqual(rect(160, 48, 840, 712))
    // In a window of another size the remembered column no longer counts.
    const other = rect(0, 48, 800, 712)
    const resized = reflowableSheet(other, [rect(150, 100, 350, 120)], first.column)
    expect(resized.sheet).toEqual(rect(110, 48, 390, 712))
    expect(resized.column).toEqual({ left: 150, right: 350, size: '800×664' })
  })

  it('is the area itself when no column is known', () => {
    expect(reflowableSheet(area, [], null)).toEqual({ sheet: area, column: null })
    const remembered: Column = { left: 100, right: 900, size: '1000×664' }
    expect(reflowableSheet(area, [], remembered).sheet).toEqual(rect(60, 48, 940, 712))
  })
})

describe('the area of the shadow', () => {
  // Inside a convex polygon given corner by corner (either way round).
  function inside(corners: Float32Array, n: number, u: number, v: number): boolean {
    let sign = 0
    for (let i = 0; i < n; i++) {
      const [ax, ay, bx, by] = [corners[i * 2], corners[i * 2 + 1], corners[((i + 1) % n) * 2], corners[((i + 1) % n) * 2 + 1]]
      const cross = (bx - ax) * (v - ay) - (by - ay) * (u - ax)
      if (Math.abs(cross) < 1e-9) continue
      if (sign === 0) sign = Math.sign(cross)
      else if (Math.sign(cross) !== sign) return false
    }
    return true
  }

  it('is the part of the sheet past the fold line, where the shadow is not clear', () => {
    const W = 666
    const H = 664
    const corners = new Float32Array(10)
    for (const direction of [1, -1] as const)
      for (const p of [0, 0.02, 0.1, 0.3, 0.5, 0.7, 0.9, 1]) {
        const fold = foldAt(p, direction, W, H)
        const n = shadowArea(fold, W, H, corners)
        expect(n === 0 || (n >= 3 && n <= 5), `${direction} ${p}`).toBe(true)
        // Every point of the sheet (away from the fold line itself) is in the area exactly when the
        // shadow's distance past the fold is positive there.
        for (let u = 0.01; u < 1; u += 0.049)
          for (let v = 0.01; v < 1; v += 0.049) {
            const t = bend(u, v, fold, W, H).t
            if (Math.abs(t) < 0.5) continue
            expect(n > 0 && inside(corners, n, u, v), `${direction} ${p} at ${u}, ${v}`).toBe(t > 0)
          }
      }
    // Flat at the start: no area; turned away at the end: the whole sheet.
    expect(shadowArea(foldAt(0, 1, W, H), W, H, corners)).toBe(0)
    expect(shadowArea(foldAt(1, 1, W, H), W, H, corners)).toBe(4)
    expect(Array.from(corners.subarray(0, 8))).toEqual([0, 0, 1, 0, 1, 1, 0, 1])
  })
})
