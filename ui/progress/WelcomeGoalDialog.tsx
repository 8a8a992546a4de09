// The first-start dialog that asks for a daily page goal. Saving writes today's goal row.
import { useState } from 'react'
import { errorText } from '../bridge/host'
import { Dialog } from '../shell/Dialog'
import { goalFromField, saveGoal } from './goals'

const PRESETS = [
  { pages: 10, label: 'Gentle', hint: 'about 5 minutes' },
  { pages: 25, label: 'Steady', hint: 'about 15 minutes' },
  { pages: 50, label: 'Committed', hint: 'about 30 minutes' },
  { pages: 100, label: 'Bookworm', hint: 'about an hour' },
]

interface Props {
  onSaved: (pages: number) => void
  onClose: () => void
}

export function WelcomeGoalDialog({ onSaved, onClose }: Props) {
  const [text, setText] = useState('25')
  const [saving, setSaving] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const value = goalFromField(text)

  const save = async () => {
    if (value === null || saving) return
    setSaving(true)
    setError(null)
    try {
      onSaved(await saveGoal(value))
    } catch (e) {
      setError(`Couldn't save: ${errorText(e)}`)
      setSaving(false)
    }
  }

  return (
    <Dialog title="Welcome to Tomelin" onClose={onClose} className="welcome-goal">
      <p className="dialog-text">
        Tomelin counts the pages you read and helps you read a little every day. How many pages would you like to
        read each day?
      </p>
      <div className="goal-presets" role="group" aria-label="Daily goal">
        {PRESETS.map((p) => (
          <button
            key={p.pages}
            type="button"
            className={`goal-preset${value === p.pages ? ' selected' : ''}`}
            aria-pressed={value === p.pages}
            onClick={() => setText(String(p.pages))}
          >
            <span className="goal-preset-pages">{p.pages} pages</span>
            <span className="goal-preset-hint">
              {p.label} · {p.hint}
            </span>
          </button>
        ))}
      </div>
      <label className="goal-own">
        <span>Or choose your own:</span>
        <input
          type="number"
          min={1}
          max={10000}
          inputMode="numeric"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') save()
          }}
        />
        <span>pages</span>
      </label>
      <p className="dialog-note">
        You can change this any time in Settings. A page counts when you turn forward onto it for the first time;
        re-reading doesn't count, and neither does jumping ahead.
      </p>
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      <div className="dialog-actions">
        <button type="button" className="button primary" disabled={value === null || saving} onClick={save}>
          Start reading
        </button>
      </div>
    </Dialog>
  )
}
