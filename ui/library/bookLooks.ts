// How books and the home screen look: the three stored choices (book look, wooden shelves, home style),
// read once when the page starts and kept in memory, each change stored and announced to every view that
// draws books; and the measures of one drawn book (its cloth colour, its depth from the page count).
import { useEffect, useState } from 'react'

export type BookStyle = '3d' | 'hardcover' | 'flat'
export type HomeLook = 'modern' | 'cozy' | 'playful' | 'mix'

export interface BookLooks {
  bookStyle: BookStyle
  woodenShelves: boolean
  homeLook: HomeLook
}

const BOOK_STYLE_KEY = 'tomely.bookStyle'
const WOODEN_KEY = 'tomely.woodenShelves'
const HOME_LOOK_KEY = 'tomelin.homeLook'

export const BOOK_STYLES: { value: BookStyle; label: string }[] = [
  { value: '3d', label: '3D' },
  { value: 'hardcover', label: 'Hardcover' },
  { value: 'flat', label: 'Flat' },
]

export const HOME_LOOKS: { value: HomeLook; label: string; hint: string }[] = [
  { value: 'modern', label: 'Modern', hint: 'Clean, airy and glassy' },
  { value: 'cozy', label: 'Warm & cozy', hint: 'Cream paper, wood and serif titles' },
  { value: 'playful', label: 'Playful', hint: 'Bright, rounded, cheering your streak' },
  { value: 'mix', label: 'Cozy + modern', hint: 'Warm colors with modern glass' },
]

/** Local storage that may be missing or refuse: every read and write falls back to the default. */
export interface ChoiceStorage {
  getItem(key: string): string | null
  setItem(key: string, value: string): void
  removeItem(key: string): void
}

function storage(): ChoiceStorage | null {
  try {
    return window.localStorage
  } catch {
    return null
  }
}

function read(s: ChoiceStorage | null, key: string): string | null {
  try {
    return s?.getItem(key) ?? null
  } catch {
    return null
  }
}

function write(s: ChoiceStorage | null, key: string, value: string | null) {
  try {
    if (value === null) s?.removeItem(key)
    else s?.setItem(key, value)
  } catch {
    // The choice still holds for this run.
  }
}

export function readLooks(s: ChoiceStorage | null = storage()): BookLooks {
  const style = read(s, BOOK_STYLE_KEY)
  const look = read(s, HOME_LOOK_KEY)
  return {
    bookStyle: style === 'hardcover' || style === 'flat' ? style : '3d',
    woodenShelves: read(s, WOODEN_KEY) !== '0',
    homeLook: look === 'cozy' || look === 'playful' || look === 'mix' ? look : 'modern',
  }
}

/** Stores the choices; each default is stored as the key's absence. */
export function writeLooks(looks: BookLooks, s: ChoiceStorage | null = storage()) {
  write(s, BOOK_STYLE_KEY, looks.bookStyle === '3d' ? null : looks.bookStyle)
  write(s, WOODEN_KEY, looks.woodenShelves ? null : '0')
  write(s, HOME_LOOK_KEY, looks.homeLook === 'modern' ? null : looks.homeLook)
}

let current: BookLooks | null = null
const listeners = new Set<(looks: BookLooks) => void>()

export function bookLooks(): BookLooks {
  current ??= readLooks()
  return current
}

export function changeLooks(change: Partial<BookLooks>) {
  current = { ...bookLooks(), ...change }
  writeLooks(current)
  for (const listener of listeners) listener(current)
}

export function onLooksChange(listener: (looks: BookLooks) => void): () => void {
  listeners.add(listener)
  return () => listeners.delete(listener)
}

/** The cloth cover's colour: a hash of the title's characters (the first UTF-16 unit of each). */
export function clothColour(title: string): string {
  return `hsl(${clothHue(title)}, 35%, 42%)`
}

export function clothHue(title: string): number {
  let h = 0
  for (const ch of title) h = (h * 31 + ch.charCodeAt(0)) % 4294967296
  return h % 360
}

/** The book's depth in px from its page count, and the visible side (dx) and top (dy) of a 3D book. */
export function bookDepth(pages: number | null | undefined): { depth: number; dx: number; dy: number } {
  const depth = !pages || pages <= 0 ? 5 : Math.min(9, Math.max(3, Math.round(2 + pages / 100)))
  const dx = Math.round(depth * 1.6 + 4)
  return { depth, dx, dy: Math.round(dx * 0.45) }
}

export const PICTURE_BACK = '#44403c'

/** The pointer's tilt of a lifted book: degrees about the vertical (y) and horizontal (x) axes. */
export function tiltOf(x: number, y: number, width: number, height: number) {
  return { rotateY: (x / width - 0.5) * 12, rotateX: -(y / height - 0.5) * 9 }
}

/** The current choices, following every change. */
export function useBookLooks(): BookLooks {
  const [looks, setLooks] = useState(bookLooks)
  useEffect(() => onLooksChange(setLooks), [])
  return looks
}
