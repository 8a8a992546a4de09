// The focus timer's last 14 days: per day a focus bar (left) and a break bar (right), in minutes.
import { useState } from 'react'
import { barPath, focusLabelDays, FOCUS_CHART as B, plotHeight, plotWidth, yOf } from './chartLayout'
import { formatDuration, shortDate } from './format'
import type { Scale } from './stats'

export interface FocusDayEntry {
  date: string
  hyper: number
  scatter: number
}

export function FocusChart({ days, scale }: { days: FocusDayEntry[]; scale: Scale }) {
  const [hover, setHover] = useState<number | null>(null)
  const slot = plotWidth(B) / Math.max(1, days.length)
  const width = Math.max(1, Math.min(14, (slot - 8) / 2))
  const base = B.top + plotHeight(B)
  const bar = (minutes: number, x: number) => {
    if (minutes <= 0) return null
    const h = Math.max(2, (minutes / scale.max) * plotHeight(B))
    return barPath(x, width, base, h, 2)
  }
  const h = hover !== null ? days[hover] : null
  return (
    <div className="focus-chart">
      <p className="chart-header">
        {h
          ? `${shortDate(h.date)}: ${formatDuration(h.hyper)} focus · ${formatDuration(h.scatter)} breaks`
          : 'minutes per day'}
      </p>
      <svg
        viewBox={`0 0 ${B.width} ${B.height}`}
        width="100%"
        role="img"
        aria-label="Hyperfocus and Scatterfocus minutes per day, last 14 days"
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
        {days.map((d, i) => {
          const cx = B.left + slot * (i + 0.5)
          const focus = bar(d.hyper / 60, cx - width)
          const rest = bar(d.scatter / 60, cx)
          return (
            <g key={d.date} opacity={hover !== null && hover !== i ? 0.55 : 1}>
              <rect className="chart-slot" x={B.left + slot * i} y={B.top} width={slot} height={plotHeight(B)} onMouseEnter={() => setHover(i)} />
              {focus && <path d={focus} className="bar-hyper" pointerEvents="none" />}
              {rest && <path d={rest} className="bar-scatter" pointerEvents="none" />}
            </g>
          )
        })}
        {focusLabelDays(days.length).map((i) => (
          <text key={i} className="chart-date" x={B.left + slot * (i + 0.5)} y={B.height - 9} textAnchor="middle">
            {shortDate(days[i].date)}
          </text>
        ))}
      </svg>
    </div>
  )
}
