// One watch over the window's view shared by every grid on the page: on scrolling, on resizing, and when
// the screen a grid stands on changes height (a shelf folded, a book moved), each grid is told once in the
// next frame where its top now is. All the places are read together before any grid changes the page, so
// reading them never makes the browser lay the page out again.

type Listener = (top: number, viewHeight: number) => void

const watched = new Map<Element, Listener>()
// How many watched elements stand on each screen.
const screens = new Map<Element, number>()
let frame = 0
let resized: ResizeObserver | null = null

function tellAll() {
  frame = 0
  const viewHeight = window.innerHeight
  const tops = [...watched.keys()].map((el) => el.getBoundingClientRect().top)
  let i = 0
  for (const listener of watched.values()) listener(tops[i++], viewHeight)
}

function schedule() {
  if (!frame) frame = requestAnimationFrame(tellAll)
}

function screenOf(el: Element): Element {
  return el.closest('.screen') ?? document.documentElement
}

/** Calls `listener` with `el`'s top and the view's height now and after every change of the view; the
 *  returned function stops it. */
export function watchView(el: Element, listener: Listener): () => void {
  if (watched.size === 0) {
    window.addEventListener('scroll', schedule, { passive: true })
    window.addEventListener('resize', schedule, { passive: true })
    resized = new ResizeObserver(schedule)
  }
  watched.set(el, listener)
  const screen = screenOf(el)
  const count = screens.get(screen) ?? 0
  screens.set(screen, count + 1)
  if (count === 0) resized!.observe(screen)
  listener(el.getBoundingClientRect().top, window.innerHeight)

  return () => {
    if (watched.get(el) !== listener) return
    watched.delete(el)
    const left = (screens.get(screen) ?? 1) - 1
    if (left > 0) screens.set(screen, left)
    else {
      screens.delete(screen)
      resized?.unobserve(screen)
    }
    if (watched.size === 0) {
      window.removeEventListener('scroll', schedule)
      window.removeEventListener('resize', schedule)
      resized?.disconnect()
      resized = null
      if (frame) cancelAnimationFrame(frame)
      frame = 0
    }
  }
}
