// A grid of book cards that draws only the rows near the window's view: a library of thousands of books
// keeps a few dozen cards in the page, and scrolling adds and drops whole rows. Cards have one width and
// one height per grid, so every row's place is known without measuring the cards.
import { type ReactNode, useLayoutEffect, useRef, useState } from 'react'

interface Props<T> {
  items: readonly T[]
  keyOf: (item: T) => string
  render: (item: T) => ReactNode
  cardWidth: number // px
  cardHeight: number // px
  gapX?: number
  gapY?: number
  className?: string
  label?: string
}

// Rows drawn beyond the view above and below, so a fast scroll meets drawn cards.
const OVERSCAN_PX = 500

interface Range {
  first: number
  last: number // exclusive
}

function sameRange(a: Range, b: Range) {
  return a.first === b.first && a.last === b.last
}

// The rows of a grid at `el` that lie within the view and its margins.
function visibleRows(el: HTMLElement, rows: number, stride: number): Range {
  const top = el.getBoundingClientRect().top
  const from = Math.max(0, -top - OVERSCAN_PX)
  const to = window.innerHeight - top + OVERSCAN_PX
  if (to <= 0 || from >= rows * stride) return { first: 0, last: 0 }
  return { first: Math.floor(from / stride), last: Math.min(rows, Math.ceil(to / stride)) }
}

export function VirtualGrid<T>({ items, keyOf, render, cardWidth, cardHeight, gapX = 20, gapY = 24, className, label }: Props<T>) {
  const box = useRef<HTMLUListElement>(null)
  const [width, setWidth] = useState(0)
  const columns = Math.max(1, Math.floor((width + gapX) / (cardWidth + gapX)))
  const rows = Math.ceil(items.length / columns)
  const stride = cardHeight + gapY
  const [range, setRange] = useState<Range>({ first: 0, last: 0 })

  useLayoutEffect(() => {
    const el = box.current!
    setWidth(el.clientWidth)
    const observer = new ResizeObserver(() => setWidth(el.clientWidth))
    observer.observe(el)
    return () => observer.disconnect()
  }, [])

  // The rows are looked for once a frame at most, before the frame's changes, so that reading the grid's
  // place never forces the browser to lay the page out again: on scrolling, on resizing, and when the page
  // above changed height (a shelf folded, a book moved).
  useLayoutEffect(() => {
    const el = box.current!
    let frame = 0
    const update = () => {
      frame = 0
      const next = visibleRows(el, rows, stride)
      setRange((old) => (sameRange(old, next) ? old : next))
    }
    const schedule = () => {
      if (!frame) frame = requestAnimationFrame(update)
    }
    update()
    window.addEventListener('scroll', schedule, { passive: true })
    window.addEventListener('resize', schedule)
    // The screen the grid stands on grows and shrinks with everything drawn on it.
    const page = new ResizeObserver(schedule)
    page.observe(el.closest('.screen') ?? document.documentElement)
    return () => {
      if (frame) cancelAnimationFrame(frame)
      page.disconnect()
      window.removeEventListener('scroll', schedule)
      window.removeEventListener('resize', schedule)
    }
  }, [rows, stride])

  const spread = columns > 1 ? Math.max(gapX, (width - columns * cardWidth) / (columns - 1)) : 0
  const shown: ReactNode[] = []
  for (let i = range.first * columns; i < Math.min(items.length, range.last * columns); i++) {
    const row = Math.floor(i / columns)
    const col = i % columns
    const item = items[i]
    shown.push(
      <li
        key={keyOf(item)}
        className="grid-card"
        style={{ width: cardWidth, height: cardHeight, transform: `translate(${col * (cardWidth + spread)}px, ${row * stride}px)` }}
      >
        {render(item)}
      </li>,
    )
  }

  return (
    <ul
      ref={box}
      className={`virtual-grid${className ? ` ${className}` : ''}`}
      aria-label={label}
      style={{ height: rows > 0 ? rows * stride - gapY : 0 }}
    >
      {width > 0 && shown}
    </ul>
  )
}
