// "Pages per day": one bar per day of the snapshot's chart, the goal as a dashed step line, date labels,
// a tip on hover, the legend and the "View as table" fold.
import { useState } from 'react'
import { goalStepPath, pagesBars, pagesLabelDays, PAGES_CHART as B, plotHeight, plotWidth, yOf } from './chartLayout'
import { plural, shortDate, weekdayDate } from './format'
import type { DayEntry, Scale } from './stats'

function barClass(d: DayEntry): string {
  if (d.goal === null) return 'bar-nogoal'
  return d.met ? 'bar-met' : 'bar-below'
}

export function PagesChart({ days, scale }: { days: DayEntry[]; scale: Scale }) {
  const [hover, setHover] = useState<number | null>(null)
  const bars = pagesBars(
    days.map((d) => d.pages),
    scale.max,
  )
  const goals = days.map((d) => d.goal)
  const slot = plotWidth(B) / Math.max(1, days.length)
  const last = days[days.length - 1]
  const anyGoal = days.some((d) => d.goal !== null)
  const hovered = hover !== null ? days[hover] : null

  return (
    <div className="pages-chart">
      <div className="chart-frame">
        <svg
          viewBox={`0 0 ${B.width} ${B.height}`}
          width="100%"
          role="img"
          aria-label={`Pages read per day over the last ${days.length} days`}
          onMouseLeave={() => setHover(null)}
        >
          {scale.ticks.map((t) => (
            <g key={t}>
              <line className="chart-grid" x1={B.left} x2={B.left + plotWidth(B)} y1={yOf(B, t, scale.max)} y2={yOf(B, t, scale.max)} />
              <text className="chart-tick" x={B.left - 6} y={yOf(B, t, scale.max)} textAnchor="end" dominantBaseline="middle">
                {t}
              </text>
            </g>
          ))}
          {days.map((d, i) => (
            <rect
              key={`slot-${d.date}`}
              className="chart-slot"
              x={B.left + slot * i}
              y={B.top}
              width={slot}
              height={plotHeight(B)}
              onMouseEnter={() => setHover(i)}
            />
          ))}
          {bars.map((bar) =>
            bar.path ? (
              <path
                key={days[bar.index].date}
                d={bar.path}
                className={`chart-bar ${barClass(days[bar.index])}`}
                opacity={hover !== null && hover !== bar.index ? 0.55 : 1}
                pointerEvents="none"
                data-date={days[bar.index].date}
              />
            ) : null,
          )}
          {anyGoal && <path className="chart-goal" d={goalStepPath(goals, scale.max)} fill="none" pointerEvents="none" />}
          {last && last.goal !== null && (
            <text className="chart-goal-label" x={B.left + plotWidth(B) + 6} y={yOf(B, last.goal, scale.max)} dominantBaseline="middle">
              Goal {last.goal}
            </text>
          )}
          {pagesLabelDays(days.length).map((i) => (
            <text key={`label-${i}`} className="chart-date" x={B.left + slot * (i + 0.5)} y={B.height - 10} textAnchor="middle">
              {shortDate(days[i].date)}
            </text>
          ))}
        </svg>
        {hovered && hover !== null && (
          <div
            className="chart-tip"
            role="status"
            style={{ left: `${((B.left + slot * (hover + 0.5)) / B.width) * 100}%` }}
          >
            <strong>{weekdayDate(hovered.date)}</strong>
            <span>{plural(hovered.pages, 'page')}</span>
            {hovered.goal !== null && (
              <span>
                Goal {hovered.goal}
                {hovered.met ? ' · ✓ met' : ''}
              </span>
            )}
          </div>
        )}
      </div>
      {anyGoal ? (
        <div className="chart-legend">
          <span>
            <i className="swatch bar-met" />
            Goal met
          </span>
          <span>
            <i className="swatch bar-below" />
            Below goal
          </span>
          <span>
            <i className="swatch swatch-goal" />
            Daily goal
          </span>
        </div>
      ) : (
        <p className="chart-legend">Set a daily goal in Settings to see it on this chart.</p>
      )}
      <details className="chart-table">
        <summary>View as table</summary>
        <table>
          <thead>
            <tr>
              <th>Day</th>
              <th>Pages</th>
              <th>Goal</th>
              <th>Met</th>
            </tr>
          </thead>
          <tbody>
            {[...days].reverse().map((d) => (
              <tr key={d.date}>
                <td>{weekdayDate(d.date)}</td>
                <td>{d.pages}</td>
                <td>{d.goal === null ? '–' : d.goal}</td>
                <td>{d.met ? '✓' : ''}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </details>
    </div>
  )
}
