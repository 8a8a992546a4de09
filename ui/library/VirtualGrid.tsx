// A grid of book cards that draws only the rows near the window's view: a library of thousands of books
// keeps a few dozen cards in the page, and scrolling adds and drops whole rows. Cards have one width and
// one height per grid, so every row's place is known without measuring the cards.
//
// Each row is a box of its own, laid out, painted and composited apart from the page: adding a row as the
// page scrolls lays out and paints that row's cards only, and never has the browser paint the shelves
// behind it again. Rows in the view are drawn at once; rows coming up in the margins around it are drawn
// a few cards a frame, so that scrolling never waits for a whole row's cards in one frame.
import { memo, type ReactNode, useEffect, useLayoutEffect, useRef, useState } from 'react'
import { watchView } from './viewWatch'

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
const OVERSCAN_PX = 800
// A row's box reaches this far beyond its cards on every side, so a lifted book, its plank and its shadow
// stay inside the box that clips the row's drawing.
const ROW_BLEED_PX = 24
// Cards drawn in one frame for the rows in the margins, all grids together.
const CARDS_PER_FRAME = 2

export interface Range {
  first: number
  last: number // exclusive
}

function sameRange(a: Range, b: Range) {
  return a.first === b.first && a.last === b.last
}

/** The rows of a grid whose top is `top` px from the view's top that lie within the view and its margins. */
export function visibleRows(top: number, viewHeight: number, rows: number, stride: number, overscan = OVERSCAN_PX): Range {
  const from = Math.max(0, -top - overscan)
  const to = viewHeight - top + overscan
  if (to <= 0 || from >= rows * stride) return { first: 0, last: 0 }
  return { first: Math.floor(from / stride), last: Math.min(rows, Math.ceil(to / stride)) }
}

// Rows in the margins waiting to draw more cards, served in turn once a frame. A waiting row takes what
// it needs of what is left of the frame's cards and answers how many it took.
type Waiting = (available: number) => number
const waiting: Waiting[] = []
let budgetFrame = 0

function serveCards() {
  budgetFrame = 0
  let left = CARDS_PER_FRAME
  while (left > 0 && waiting.length > 0) left -= waiting.shift()!(left)
  if (waiting.length > 0) budgetFrame = requestAnimationFrame(serveCards)
}

function waitForCards(row: Waiting): () => void {
  waiting.push(row)
  if (!budgetFrame) budgetFrame = requestAnimationFrame(serveCards)
  return () => {
    const i = waiting.indexOf(row)
    if (i >= 0) waiting.splice(i, 1)
  }
}

export function VirtualGrid<T>({ items, keyOf, render, cardWidth, cardHeight, gapX = 20, gapY = 24, className, label }: Props<T>) {
  const box = useRef<HTMLDivElement>(null)
  const [width, setWidth] = useState(0)
  const columns = Math.max(1, Math.floor((width + gapX) / (cardWidth + gapX)))
  const rows = Math.ceil(items.length / columns)
  const stride = cardHeight + gapY
  const [range, setRange] = useState<Range>({ first: 0, last: 0 })
  const [inView, setInView] = useState<Range>({ first: 0, last: 0 })

  useLayoutEffect(() => {
    const el = box.current!
    setWidth(el.clientWidth)
    const observer = new ResizeObserver(() => setWidth(el.clientWidth))
    observer.observe(el)
    return () => observer.disconnect()
  }, [])

  // The rows are looked for once a frame at most, together with every other grid's, before the frame's
  // changes: reading the grids' places then never forces the browser to lay the page out again.
  useLayoutEffect(() => {
    const el = box.current!
    return watchView(el, (top, viewHeight) => {
      const next = visibleRows(top, viewHeight, rows, stride)
      setRange((old) => (sameRange(old, next) ? old : next))
      const seen = visibleRows(top, viewHeight, rows, stride, 0)
      setInView((old) => (sameRange(old, seen) ? old : seen))
    })
  }, [rows, stride])

  const spread = columns > 1 ? Math.max(gapX, (width - columns * cardWidth) / (columns - 1)) : 0
  const shown: ReactNode[] = []
  if (width > 0) {
    for (let row = range.first; row < range.last; row++) {
      shown.push(
        <GridRow
          key={row}
          items={items}
          start={row * columns}
          end={Math.min(items.length, (row + 1) * columns)}
          top={row * stride}
          inView={row >= inView.first && row < inView.last}
          keyOf={keyOf as (item: unknown) => string}
          render={render as (item: unknown) => ReactNode}
          cardWidth={cardWidth}
          cardHeight={cardHeight}
          step={cardWidth + spread}
        />,
      )
    }
  }

  return (
    <div
      ref={box}
      role="list"
      className={`virtual-grid${className ? ` ${className}` : ''}`}
      aria-label={label}
      style={{ height: rows > 0 ? rows * stride - gapY : 0 }}
    >
      {shown}
    </div>
  )
}

interface RowProps {
  items: readonly unknown[]
  start: number
  end: number // exclusive
  top: number
  inView: boolean
  keyOf: (item: unknown) => string
  render: (item: unknown) => ReactNode
  cardWidth: number
  cardHeight: number
  step: number
}

// One row of cards. A row that stays in view is not drawn again when rows come and go around it.
const GridRow = memo(function GridRow({ items, start, end, top, inView, keyOf, render, cardWidth, cardHeight, step }: RowProps) {
  // How many of the row's cards are drawn: all of a row in view, a few more each frame in the margins.
  const [drawn, setDrawn] = useState(() => (inView ? end - start : 0))
  if (inView && drawn < end - start) setDrawn(end - start)
  const count = inView ? end - start : Math.min(drawn, end - start)
  useEffect(() => {
    if (count >= end - start) return
    return waitForCards((available) => {
      const more = Math.min(available, end - start - count)
      setDrawn(count + more)
      return more
    })
  }, [count, start, end])

  const cards: ReactNode[] = []
  for (let i = start; i < start + count; i++) {
    const item = items[i]
    cards.push(
      <div
        key={keyOf(item)}
        role="listitem"
        className="grid-card"
        style={{ width: cardWidth, height: cardHeight, left: ROW_BLEED_PX + (i - start) * step, top: ROW_BLEED_PX }}
      >
        {render(item)}
      </div>,
    )
  }
  return (
    <div
      role="none"
      className="grid-row"
      style={{
        top: -ROW_BLEED_PX,
        left: -ROW_BLEED_PX,
        right: -ROW_BLEED_PX,
        height: cardHeight + 2 * ROW_BLEED_PX,
        transform: `translateY(${top}px)`,
      }}
    >
      {cards}
    </div>
  )
})
