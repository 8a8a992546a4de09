// Settings › "Daily reading goal": the goal in force today, changed from today on.
import { useEffect, useState } from 'react'
import { errorText } from '../bridge/host'
import { goalFromField, saveGoal, todayGoal } from './goals'

export function DailyGoalSection() {
  const [text, setText] = useState('')
  const [saving, setSaving] = useState(false)
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null)
  const value = goalFromField(text)

  useEffect(() => {
    let live = true
    todayGoal()
      .then((goal) => {
        if (live && goal !== null) setText((now) => (now === '' ? String(goal) : now))
      })
      .catch(() => console.error('Could not load the daily goal'))
    return () => {
      live = false
    }
  }, [])

  const save = async () => {
    if (value === null || saving) return
    setSaving(true)
    try {
      const stored = await saveGoal(value)
      setText(String(stored))
      setMessage({ ok: true, text: `✓ Saved. Your goal today is ${stored} pages.` })
    } catch (e) {
      setMessage({ ok: false, text: `Couldn't save: ${errorText(e)}` })
    } finally {
      setSaving(false)
    }
  }

  return (
    <section className="settings-section" aria-labelledby="settings-goal">
      <h2 id="settings-goal">Daily reading goal</h2>
      <p className="settings-text">
        How many pages you want to read each day. Your streak counts the days you reach it. A new goal starts today;
        past days keep the goal they had, so your streak is never rewritten.
      </p>
      <div className="settings-row">
        <label className="field-inline">
          <span className="field-label">Daily page goal</span>
          <input
            type="number"
            min={1}
            max={10000}
            inputMode="numeric"
            value={text}
            onChange={(e) => {
              setText(e.target.value)
              setMessage(null)
            }}
            onKeyDown={(e) => {
              if (e.key === 'Enter') save()
            }}
          />
          <span>pages a day</span>
        </label>
        <button type="button" className="button primary" disabled={value === null || saving} onClick={save}>
          Save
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
