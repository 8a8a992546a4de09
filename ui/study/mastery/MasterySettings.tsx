// Settings, "While reading": the two switches of the prompts after a chapter.
import { useEffect, useState } from 'react'
import { invokeHost } from '../../bridge/host'

const SWITCHES = [
  {
    key: 'chapter_study_reminder',
    field: 'studyReminder',
    label: 'Study reminder after each chapter',
    text: '“Chapter finished: time for a study session”, with a button to the book’s Gemini Notebook.',
  },
  {
    key: 'chapter_book_map_card',
    field: 'bookMapCard',
    label: 'Book Map card after each chapter',
    text: '“Chapter X is on your Book Map”, offering to explain it in your own words (Daroru Vuv). The map is still built when this is off.',
  },
] as const

type Values = Record<(typeof SWITCHES)[number]['field'], boolean>

export function MasterySettings() {
  const [values, setValues] = useState<Values | null>(null)
  useEffect(() => {
    let live = true
    invokeHost<Values>('mastery.settings')
      .then((v) => live && setValues({ studyReminder: v.studyReminder, bookMapCard: v.bookMapCard }))
      .catch(() => live && setValues({ studyReminder: true, bookMapCard: true }))
    return () => {
      live = false
    }
  }, [])
  return (
    <>
      {SWITCHES.map((s) => (
        <label key={s.key} className="settings-switch">
          <input
            type="checkbox"
            role="switch"
            checked={values?.[s.field] ?? true}
            disabled={values === null}
            onChange={() => {
              if (!values) return
              const on = !values[s.field]
              setValues({ ...values, [s.field]: on })
              invokeHost('mastery.saveSetting', { key: s.key, on }).catch(() => {
                console.error('Could not save the setting')
                setValues((v) => (v ? { ...v, [s.field]: !on } : v))
              })
            }}
          />
          <span>
            <span className="settings-switch-label">{s.label}</span>
            <span className="settings-text">{s.text}</span>
          </span>
        </label>
      ))}
    </>
  )
}
