// The opening and closing animation: a clicked cover flies to the centre of the window, opens, and its
// first page grows to fill the window while the reader appears underneath; closing plays it backwards onto
// the book's place on the shelf. Drawn in an overlay of its own with the Web Animations API, so no frame
// of it goes through React. Only one runs at a time; a new one replaces the old.
import { invokeHost } from '../bridge/host'
import { clothColour } from './bookLooks'
import {
  AT_CENTRE,
  OPENED,
  OPENING_MS,
  openingTimeline,
  placeTransform,
  type Rect,
  SEGMENT_EASING,
} from './openingTimeline'

export interface CoverLook {
  title: string
  author: string | null
  picture: string | null
}

type Snapshot = { kind: 'text'; text: string; page: number | null } | { kind: 'picture'; picture: string; page: number | null }

interface CoverRecord {
  bookId: string
  rect: Rect
  look: CoverLook
  at: number
  snapshot: Promise<Snapshot | null>
}

const FRESH_MS = 2000
const READY_CHECK_MS = 50
const READY_WAIT_MS = 3000
const SETTLE_MS = 80
const FADE_MS = 250
const FIND_COVER_MS = 600

let record: CoverRecord | null = null
// The look of each book opened in this run, for closing back onto its cover.
const looks = new Map<string, CoverLook>()
let running: { cancel: () => void } | null = null

export function reducedMotion(): boolean {
  return window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false
}

function readSnapshot(bookId: string): Promise<Snapshot | null> {
  return invokeHost<Snapshot | null>('reader.snapshot', { bookId }).catch(() => null)
}

/** A cover was clicked: remember where it stands and how it looks, for the opening that follows. */
export function rememberCover(bookId: string, cover: HTMLElement, look: CoverLook) {
  const face = cover.querySelector<HTMLElement>('.book-cover') ?? cover
  const r = face.getBoundingClientRect()
  looks.set(bookId, look)
  record = { bookId, rect: { left: r.left, top: r.top, width: r.width, height: r.height }, look, at: performance.now(), snapshot: readSnapshot(bookId) }
}

function takeRecord(bookId: string): CoverRecord | null {
  const r = record
  record = null
  if (!r || r.bookId !== bookId || performance.now() - r.at > FRESH_MS) return null
  return r
}

/** The book's cover on the page with the largest visible area, if any. */
function visibleCover(bookId: string): HTMLElement | null {
  let best: HTMLElement | null = null
  let bestArea = 0
  for (const el of document.querySelectorAll<HTMLElement>(`[data-book-id="${CSS.escape(bookId)}"] .book-cover-button`)) {
    const r = el.getBoundingClientRect()
    const w = Math.min(r.right, window.innerWidth) - Math.max(r.left, 0)
    const h = Math.min(r.bottom, window.innerHeight) - Math.max(r.top, 0)
    if (w > 0 && h > 0 && w * h > bestArea) {
      best = el
      bestArea = w * h
    }
  }
  return best
}

function el(tag: string, className: string, parent?: HTMLElement): HTMLElement {
  const e = document.createElement(tag)
  e.className = className
  parent?.appendChild(e)
  return e
}

function drawCover(face: HTMLElement, look: CoverLook) {
  if (look.picture) {
    const img = el('img', 'opening-picture', face) as HTMLImageElement
    img.src = look.picture
    img.alt = ''
    return
  }
  face.classList.add('cloth')
  face.style.backgroundColor = clothColour(look.title)
  el('span', 'cloth-title', face).textContent = look.title
  if (look.author) el('span', 'cloth-author', face).textContent = look.author
}

function drawPage(page: HTMLElement, look: CoverLook, snapshot: Snapshot | null, height: number) {
  page.replaceChildren()
  if (snapshot?.kind === 'picture') {
    page.classList.add('picture')
    const img = el('img', '', page) as HTMLImageElement
    img.src = snapshot.picture
    img.alt = ''
    return
  }
  if (snapshot?.kind === 'text') {
    page.classList.add('text')
    page.style.fontSize = `${height / 38}px`
    const body = el('div', 'opening-text', page)
    body.lang = 'en'
    for (const paragraph of snapshot.text.split(/\n\s*\n/)) {
      if (paragraph.trim()) el('p', '', body).textContent = paragraph.trim()
    }
    if (snapshot.page !== null) el('div', 'opening-page-number', page).textContent = String(snapshot.page)
    return
  }
  page.classList.add('title-page')
  el('div', 'opening-title', page).textContent = look.title
  el('div', 'opening-rule', page)
  if (look.author) el('div', 'opening-author', page).textContent = look.author
}

interface Overlay {
  root: HTMLElement
  animations: Animation[]
}

// The overlay with the book at the timeline's start; its animations are made paused.
function buildOverlay(look: CoverLook, rect: Rect | null, snapshot: Promise<Snapshot | null>): Overlay {
  const t = openingTimeline({ width: window.innerWidth, height: window.innerHeight }, rect)
  const root = el('div', 'opening-overlay')
  root.setAttribute('aria-hidden', 'true')
  const book = el('div', 'opening-book', root)
  book.style.width = `${t.width}px`
  book.style.height = `${t.height}px`
  const page = el('div', 'opening-page', book)
  drawPage(page, look, null, t.height)
  void snapshot.then((s) => s && drawPage(page, look, s, t.height))
  // The front of the cover turns with a book of its own that stops growing once the cover is open, when
  // the front faces away: the compositor draws each part at the largest scale its animation reaches, and
  // the page's zoom (over 3 times) made drawing the front as long as drawing a page of text. The inside
  // of the cover turns with the book itself, which it follows into the zoom while it fades.
  const frontBook = el('div', 'opening-book', root)
  frontBook.style.width = book.style.width
  frontBook.style.height = book.style.height
  const cover = el('div', 'opening-cover', frontBook)
  const front = el('div', 'opening-front book-cover', cover)
  drawCover(front, look)
  const insideCover = el('div', 'opening-cover', book)
  const inside = el('div', 'opening-inside', insideCover)
  document.body.appendChild(root)

  const eased = { easing: SEGMENT_EASING }
  const timing: KeyframeAnimationOptions = { duration: OPENING_MS, easing: 'linear', fill: 'both' }
  // The book's opacity is animated only when it changes (no cover to fly from): an animated opacity has
  // the compositor draw the whole book into a picture of its own first, on every frame.
  const fading = t.start.opacity !== 1
  const place = (p: typeof t.start) => (fading ? { transform: placeTransform(p), opacity: p.opacity } : { transform: placeTransform(p) })
  const turning: Keyframe[] = [
    { offset: 0, transform: 'perspective(1600px) rotateY(0deg)' },
    { offset: AT_CENTRE, transform: 'perspective(1600px) rotateY(0deg)', ...eased },
    { offset: OPENED, transform: 'perspective(1600px) rotateY(-178deg)' },
    { offset: 1, transform: 'perspective(1600px) rotateY(-178deg)' },
  ]
  // To the centre, then the spread centred: the book and the front's book alike.
  const flight: Keyframe[] = [
    { offset: 0, ...place(t.start), ...eased },
    { offset: AT_CENTRE, ...place(t.centre), ...eased },
  ]
  const animations = [
    book.animate([...flight, { offset: OPENED, ...place(t.opened), ...eased }, { offset: 1, ...place(t.filled) }], timing),
    frontBook.animate([...flight, { offset: OPENED, ...place(t.opened) }, { offset: 1, ...place(t.opened) }], timing),
    cover.animate(turning, timing),
    insideCover.animate(turning, timing),
    inside.animate(
      [
        { offset: 0, opacity: 1 },
        { offset: OPENED, opacity: 1, ...eased },
        { offset: 0.82, opacity: 0 },
        { offset: 1, opacity: 0 },
      ],
      timing,
    ),
    page.animate(
      [
        { offset: 0, opacity: 1 },
        { offset: 0.8, opacity: 1, ...eased },
        { offset: 1, opacity: 0 },
      ],
      timing,
    ),
  ]
  for (const a of animations) a.pause()
  return { root, animations }
}

const finished = (animations: Animation[]) => Promise.all(animations.map((a) => a.finished))
const wait = (ms: number) => new Promise((done) => setTimeout(done, ms))

async function waitUntil(check: () => boolean, every: number, atMost: number): Promise<boolean> {
  for (let waited = 0; ; waited += every) {
    if (check()) return true
    if (waited >= atMost) return false
    await wait(every)
  }
}

function fade(root: HTMLElement, from: number, to: number): Promise<unknown> {
  return root.animate([{ opacity: from }, { opacity: to }], { duration: FADE_MS, easing: 'ease-out', fill: 'forwards' }).finished
}

export interface OpeningHost {
  mountReader(): void // the reader under the overlay, not yet shown
  showReader(): void // the view switches to the reader
  readerReady(): boolean
}

// Runs one animation; any failure or a newer animation ends it at once with `end` (the target view shown).
function run(work: (alive: () => boolean) => Promise<void>, end: () => void, cleanup: () => void) {
  running?.cancel()
  let alive = true
  const cancel = () => {
    if (!alive) return
    alive = false
    cleanup()
    end()
  }
  running = { cancel }
  work(() => alive)
    .then(() => {
      if (!alive) return
      alive = false
      cleanup()
    })
    .catch(cancel)
    .finally(() => {
      if (running?.cancel === cancel) running = null
    })
}

/**
 * Opens a book with the animation when its cover was clicked less than 2 s ago and motion is welcome;
 * answers false when the view should simply switch.
 */
export function playOpening(bookId: string, host: OpeningHost): boolean {
  const r = takeRecord(bookId)
  if (!r || reducedMotion()) return false
  const shelfCopy = visibleCover(bookId)
  let overlay: Overlay | null = null
  let shown = false
  const show = () => {
    if (!shown) host.showReader()
    shown = true
  }
  run(
    async (alive) => {
      overlay = buildOverlay(r.look, r.rect, r.snapshot)
      shelfCopy?.style.setProperty('visibility', 'hidden')
      for (const a of overlay.animations) a.play()
      requestAnimationFrame(() => alive() && host.mountReader())
      await finished(overlay.animations)
      if (!alive()) return
      show()
      await waitUntil(() => !alive() || host.readerReady(), READY_CHECK_MS, READY_WAIT_MS)
      await wait(SETTLE_MS)
      if (alive()) await fade(overlay.root, 1, 0)
    },
    show,
    () => {
      overlay?.root.remove()
      shelfCopy?.style.removeProperty('visibility')
    },
  )
  return true
}

/** Closes a book with the animation played backwards onto its cover; false when the view should simply switch. */
export function playClosing(bookId: string, showLibrary: () => void): boolean {
  const look = looks.get(bookId)
  if (!look || reducedMotion()) return false
  let overlay: Overlay | null = null
  let shelfCopy: HTMLElement | null = null
  let shown = false
  const show = () => {
    if (!shown) showLibrary()
    shown = true
  }
  run(
    async (alive) => {
      // The book's cover is not known until the library is drawn: the overlay starts at the timeline's end
      // and is rebuilt onto the cover once it is found.
      const cover = readSnapshot(bookId)
      overlay = buildOverlay(look, null, cover)
      for (const a of overlay.animations) a.currentTime = OPENING_MS
      await fade(overlay.root, 0, 1)
      if (!alive()) return
      show()
      await waitUntil(() => !alive() || visibleCover(bookId) !== null, READY_CHECK_MS, FIND_COVER_MS)
      if (!alive()) return
      shelfCopy = visibleCover(bookId)
      const face = shelfCopy?.querySelector<HTMLElement>('.book-cover') ?? shelfCopy
      const r = face?.getBoundingClientRect()
      const old = overlay
      overlay = buildOverlay(look, r ? { left: r.left, top: r.top, width: r.width, height: r.height } : null, cover)
      old.root.remove()
      shelfCopy?.style.setProperty('visibility', 'hidden')
      for (const a of overlay.animations) {
        a.currentTime = OPENING_MS
        a.reverse()
      }
      await finished(overlay.animations)
    },
    show,
    () => {
      overlay?.root.remove()
      shelfCopy?.style.removeProperty('visibility')
    },
  )
  return true
}

/** Leaving the page ends every running animation and shows the hidden book again. */
export function cancelBookAnimations() {
  running?.cancel()
}
