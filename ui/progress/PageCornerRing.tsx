// The ring in the page's right corner: fills clockwise over the 15 seconds (sky blue), then turns emerald
// with "✓"; pulses each time pages are credited. Nothing shows when the screen cannot count.
import { useEffect, useState } from 'react'
import './progress.css'

const DWELL_MS = 15000
const RADIUS = 14
const CIRCUMFERENCE = 2 * Math.PI * RADIUS

export function PageCornerRing({
  remainingMs,
  creditPulse,
  barsShown,
}: {
  remainingMs: number | null
  creditPulse: number
  barsShown: boolean
}) {
  const [pulsing, setPulsing] = useState(false)
  useEffect(() => {
    if (creditPulse === 0) return
    setPulsing(true)
    const t = setTimeout(() => setPulsing(false), 600)
    return () => clearTimeout(t)
  }, [creditPulse])

  if (remainingMs === null && !pulsing) return null
  const remaining = remainingMs ?? 0
  const seconds = Math.ceil(remaining / 1000)
  const ready = seconds <= 0
  const filled = Math.min(1, Math.max(0, (DWELL_MS - remaining) / DWELL_MS))
  return (
    <svg
      className={`page-corner-ring${ready ? ' ready' : ''}${pulsing ? ' pulse' : ''}`}
      style={{ top: barsShown ? 60 : 12 }}
      width={34}
      height={34}
      viewBox="0 0 34 34"
      role="img"
      aria-label={ready ? 'This page will count when you turn it' : `${seconds} s until this page can count`}
      data-tip={ready ? 'This page will count when you turn it' : `${seconds} s until this page can count`}
      data-testid="page-corner-ring"
    >
      <circle className="ring-track" cx={17} cy={17} r={RADIUS} fill="none" strokeWidth={3} />
      <circle
        className="ring-fill"
        cx={17}
        cy={17}
        r={RADIUS}
        fill="none"
        strokeWidth={3}
        strokeLinecap="round"
        strokeDasharray={CIRCUMFERENCE}
        strokeDashoffset={CIRCUMFERENCE * (1 - filled)}
        transform="rotate(-90 17 17)"
      />
      <text x={17} y={17} textAnchor="middle" dominantBaseline="central">
        {ready ? '✓' : seconds}
      </text>
    </svg>
  )
}
