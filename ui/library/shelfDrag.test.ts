import { describe, expect, it } from 'vitest'
import { type Arrangement, dropAction, passOver, shelfDropId } from './shelfDrag'

const start: Arrangement = { fiction: ['a', 'b', 'c'], poetry: ['p', 'q'], empty: [] }
const manualShelves = new Set(['poetry'])
const manual = (id: string) => manualShelves.has(id)

describe('passing over a target while dragging', () => {
  it.each([
    ['a card of another shelf: before that card', 'a', 'q', { fiction: ['b', 'c'], poetry: ['p', 'a', 'q'], empty: [] }],
    ['another shelf itself: at its end', 'a', shelfDropId('poetry'), { fiction: ['b', 'c'], poetry: ['p', 'q', 'a'], empty: [] }],
    ['an empty shelf', 'c', shelfDropId('empty'), { fiction: ['a', 'b'], poetry: ['p', 'q'], empty: ['c'] }],
    ['a card of its own shelf: nothing moves', 'a', 'c', start],
    ['its own shelf: nothing moves', 'a', shelfDropId('fiction'), start],
    ['an unknown shelf: nothing moves', 'a', shelfDropId('gone'), start],
  ])('%s', (_, book, target, expected) => {
    expect(passOver(start, book, target)).toEqual(expected)
  })
})

describe('the drop', () => {
  it.each([
    ['over nothing', 'a', null, start, { kind: 'none' }],
    ['on itself', 'b', 'b', start, { kind: 'none' }],
    ['on a later card of its shelf: the shelf is arranged', 'a', 'c', start, { kind: 'arrange', shelfId: 'fiction', bookIds: ['b', 'c', 'a'] }],
    ['on an earlier card of its shelf', 'c', 'a', start, { kind: 'arrange', shelfId: 'fiction', bookIds: ['c', 'a', 'b'] }],
    [
      'on an author-ordered shelf: moved without an order',
      'p',
      shelfDropId('fiction'),
      passOver(start, 'p', shelfDropId('fiction')),
      { kind: 'move', bookId: 'p', shelfId: 'fiction', order: null },
    ],
    [
      'between two books of a hand-arranged shelf (over its own place once it moved in): placed exactly there',
      'a',
      'a',
      passOver(start, 'a', 'q'),
      { kind: 'move', bookId: 'a', shelfId: 'poetry', order: ['p', 'a', 'q'] },
    ],
  ] as const)('%s', (_, book, target, working, expected) => {
    expect(dropAction(start, working as Arrangement, book, target, manual)).toEqual(expected)
  })

  it('does nothing for a book whose shelf was unknown when the drag began', () => {
    expect(dropAction(start, start, 'x', 'a', manual)).toEqual({ kind: 'none' })
  })
})
