// Settings › "Pomodoro timer": the reminder switch and the lengths, stored as the normalised record.
import { useEffect, useState } from 'react'
import { errorText, invokeHost } from '../bridge/host'
import { DEFAULT_SETTINGS, type PomodoroSettings } from './pomodoro'

const FIELDS: { key: keyof PomodoroSettings; label: string; unit: string; max: number }[] = [
  { key: 'focusMinutes', label: 'Focus session', unit: 'min', max: 180 },
  { key: 'shortBreakMinutes', label: 'Short break', unit: 'min', max: 180 },
  { key: 'longBreakMinutes', label: 'Long break', unit: 'min', max: 180 },
  { key: 'focusesBeforeLongBreak', label: 'Long break after', unit: 'focus sessions', max: 12 },
]

type Fields = Record<keyof PomodoroSettings, string>

function fieldsOf(s: PomodoroSettings): Fields {
  return {
    focusMinutes: String(s.focusMinutes),
    shortBreakMinutes: String(s.shortBreakMinutes),
    longBreakMinutes: String(s.longBreakMinutes),
    focusesBeforeLongBreak: String(s.focusesBeforeLongBreak),
  }
}

export function PomodoroSettingsSection() {
  const [fields, setFields] = useState<Fields>(fieldsOf(DEFAULT_SETTINGS))
  const [reminder, setReminder] = useState(true)
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null)

  useEffect(() => {
    let live = true
    ;(invokeHost('pomodoro.settings') as Promise<PomodoroSettings & { reminder: boolean }>)
      .then((s) => {
        if (!live) return
        setFields(fieldsOf(s))
        setReminder(s.reminder)
      })
      .catch(() => console.error('Could not load the Pomodoro settings'))
    return () => {
      live = false
    }
  }, [])

  const save = async (settings: Record<string, number>) => {
    try {
      const stored = (await invokeHost('pomodoro.saveSettings', { settings })) as PomodoroSettings
      setFields(fieldsOf(stored))
      setMessage({ ok: true, text: '✓ Saved. Takes effect the next time you open a book.' })
    } catch (e) {
      setMessage({ ok: false, text: `Couldn't save: ${errorText(e)}` })
    }
  }

  return (
    <section className="settings-section" aria-labelledby="settings-pomodoro">
      <h2 id="settings-pomodoro">Pomodoro timer</h2>
      <p className="settings-text">
        The 🍅 timer in the reader. Focus sessions count as <strong>Hyperfocus</strong> time and breaks as{' '}
        <strong>Scatterfocus</strong> time. Time only counts while Tomelin is the active window with a book open.
      </p>
      <label className="settings-switch">
        <input
          type="checkbox"
          role="switch"
          checked={reminder}
          onChange={() => {
            const next = !reminder
            setReminder(next)
            invokeHost('pomodoro.setReminder', { on: next }).catch(() => console.error('Could not save the reminder'))
          }}
        />
        <span>
          <span className="settings-switch-label">Remind me to start the timer</span>
          <span className="settings-text">
            When you open a book and the timer isn’t running, ask whether to start a focus session.
          </span>
        </span>
      </label>
      <div className="settings-row pomodoro-fields">
        {FIELDS.map((f) => (
          <label key={f.key} className="field-inline">
            <span className="field-label">{f.label}</span>
            <input
              type="number"
              min={1}
              max={f.max}
              value={fields[f.key]}
              onChange={(e) => {
                setFields((now) => ({ ...now, [f.key]: e.target.value }))
                setMessage(null)
              }}
            />
            <span>{f.unit}</span>
          </label>
        ))}
      </div>
      <div className="settings-row">
        <button
          type="button"
          className="button primary"
          onClick={() =>
            void save(Object.fromEntries(FIELDS.map((f) => [f.key, fields[f.key] === '' ? NaN : Number(fields[f.key])])))
          }
        >
          Save
        </button>
        <button type="button" className="button" onClick={() => void save({ ...DEFAULT_SETTINGS })}>
          Back to 25 / 5 / 15
        </button>
      </div>
      {message && (
        <p className={message.ok ? 'form-ok' : 'form-error'} role={message.ok ? 'status' : 'alert'}>
          {message.text}
        </p>
      )}
    </section>
  )
}
