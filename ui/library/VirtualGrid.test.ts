import { describe, expect, it } from 'vitest'
import { visibleRows } from './VirtualGrid'

describe('visibleRows', () => {
  // A grid of 100 rows of 300 px in a view 800 px high.
  it.each([
    { top: 0, overscan: 0, first: 0, last: 3 }, // the grid starts at the view's top
    { top: 0, overscan: 600, first: 0, last: 5 },
    { top: -3000, overscan: 0, first: 10, last: 13 }, // scrolled ten rows down
    { top: -3000, overscan: 600, first: 8, last: 15 },
    { top: 500, overscan: 0, first: 0, last: 1 }, // the grid's top in the lower part of the view
    { top: 900, overscan: 0, first: 0, last: 0 }, // below the view
    { top: 900, overscan: 600, first: 0, last: 2 }, // below the view, within the margin
    { top: -30_000, overscan: 600, first: 98, last: 100 }, // just scrolled past it: its last rows stay in the margin
    { top: -31_000, overscan: 600, first: 0, last: 0 }, // far past it
    { top: -29_900, overscan: 0, first: 99, last: 100 }, // its last row at the view's top
  ])('grid top $top px, margin $overscan px: rows $first to $last', ({ top, overscan, first, last }) => {
    expect(visibleRows(top, 800, 100, 300, overscan)).toEqual({ first, last })
  })
})
