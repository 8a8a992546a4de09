import { describe, expect, it } from 'vitest'
import { bookDepth, type ChoiceStorage, clothHue, readLooks, tiltOf, writeLooks } from './bookLooks'

function memoryStorage(init: Record<string, string> = {}): ChoiceStorage & { items: Record<string, string> } {
  const items = { ...init }
  return {
    items,
    getItem: (k) => items[k] ?? null,
    setItem: (k, v) => void (items[k] = v),
    removeItem: (k) => void delete items[k],
  }
}

const refusing: ChoiceStorage = {
  getItem: () => {
    throw new Error('denied')
  },
  setItem: () => {
    throw new Error('denied')
  },
  removeItem: () => {
    throw new Error('denied')
  },
}

describe('book looks', () => {
  it('cloth colour hashes the title modulo 2^32', () => {
    // Long titles wrap at 2^32 rather than losing precision.
    const long = 'The Remarkable and Extended History of a Very Long Title Indeed'
    let h = 0n
    for (const ch of long) h = (h * 31n + BigInt(ch.charCodeAt(0))) % 4294967296n
    expect(clothHue(long)).toBe(Number(h % 360n))
  })

  it.each([
    [1000, 9, 18, 8],
    [150, 4, 10, 5],
    [null, 5, 12, 5],
    [0, 5, 12, 5],
    [-3, 5, 12, 5],
    [20, 3, 9, 4],
  ])('a book of %s pages is %i px deep', (pages, depth, dx, dy) => {
    expect(bookDepth(pages)).toEqual({ depth, dx, dy })
  })

  it('stores each default as the key’s absence', () => {
    const s = memoryStorage({ 'tomely.bookStyle': 'flat' })
    expect(readLooks(s)).toEqual({ bookStyle: 'flat', woodenShelves: true, homeLook: 'modern' })
    writeLooks({ bookStyle: '3d', woodenShelves: false, homeLook: 'cozy' }, s)
    expect(s.items).toEqual({ 'tomely.woodenShelves': '0', 'tomelin.homeLook': 'cozy' })
    writeLooks({ bookStyle: 'flat', woodenShelves: true, homeLook: 'modern' }, s)
    expect(s.items).toEqual({ 'tomely.bookStyle': 'flat' })
  })

  it('reads unknown values and an unavailable storage as the defaults', () => {
    const defaults = { bookStyle: '3d', woodenShelves: true, homeLook: 'modern' }
    expect(readLooks(memoryStorage({ 'tomely.bookStyle': 'spiral', 'tomelin.homeLook': 'neon' }))).toEqual(defaults)
    expect(readLooks(refusing)).toEqual(defaults)
    expect(readLooks(null)).toEqual(defaults)
    expect(() => writeLooks({ bookStyle: 'flat', woodenShelves: false, homeLook: 'mix' }, refusing)).not.toThrow()
  })

  it('tilts towards the pointer', () => {
    expect(tiltOf(50, 75, 100, 150)).toEqual({ rotateY: 0, rotateX: -0 })
    expect(tiltOf(100, 0, 100, 150)).toEqual({ rotateY: 6, rotateX: 4.5 })
    expect(tiltOf(0, 150, 100, 150)).toEqual({ rotateY: -6, rotateX: -4.5 })
  })
})
