// "Reading days · past year": the snapshot's year in columns of seven days, Monday at the top, coloured by
// the level the core gives each day.
import { plural, shortMonth, weekdayDateYear } from './format'
import type { YearEntry } from './stats'

const CELL = 11
const PITCH = 14
const LEFT = 28
const TOP = 16
const ROW_LABELS: [number, string][] = [
  [0, 'Mon'],
  [2, 'Wed'],
  [4, 'Fri'],
]

/** Month labels: above the first column when it starts on day 1–7, and wherever the month changes. */
export function monthLabels(columnStarts: string[]): { column: number; text: string }[] {
  const out: { column: number; text: string }[] = []
  columnStarts.forEach((day, c) => {
    const dayOfMonth = Number(day.slice(8, 10))
    const show = c === 0 ? dayOfMonth <= 7 : day.slice(0, 7) !== columnStarts[c - 1].slice(0, 7)
    if (show) out.push({ column: c, text: shortMonth(day) })
  })
  return out
}

export function YearHeatMap({ days }: { days: YearEntry[] }) {
  const columns: YearEntry[][] = []
  days.forEach((d, i) => {
    if (i % 7 === 0) columns.push([])
    columns[columns.length - 1].push(d)
  })
  const withReading = days.filter((d) => d.pages > 0).length
  const met = days.filter((d) => d.met).length
  const width = LEFT + columns.length * PITCH
  const height = TOP + 7 * PITCH
  return (
    <div className="year-map">
      <svg
        viewBox={`0 0 ${width} ${height}`}
        width={width}
        height={height}
        role="img"
        aria-label={`Reading days over the past year: ${withReading} days with reading`}
      >
        {ROW_LABELS.map(([row, text]) => (
          <text key={text} className="chart-tick" x={0} y={TOP + row * PITCH + CELL - 1}>
            {text}
          </text>
        ))}
        {monthLabels(columns.map((c) => c[0].date)).map((m) => (
          <text key={m.column} className="chart-tick" x={LEFT + m.column * PITCH} y={TOP - 5}>
            {m.text}
          </text>
        ))}
        {columns.map((col, c) =>
          col.map((d, r) => (
            <rect
              key={d.date}
              className={`heat heat-${d.level}`}
              x={LEFT + c * PITCH}
              y={TOP + r * PITCH}
              width={CELL}
              height={CELL}
              rx={2}
              data-tip={`${weekdayDateYear(d.date)}: ${plural(d.pages, 'page')}${d.met ? ' · goal met' : ''}`}
            />
          )),
        )}
      </svg>
      <div className="year-foot">
        <span>
          {plural(withReading, 'day')} with reading{met > 0 ? ` · goal met on ${met}` : ''}
        </span>
        <span className="year-legend">
          Less
          {[0, 1, 2, 3, 4].map((l) => (
            <i key={l} className={`swatch heat-${l}`} />
          ))}
          More
        </span>
      </div>
    </div>
  )
}
