// Settings switch "Sound when a page counts" (`page_sound`). The reader's tools menu offers the same switch
// as "Page sound: on/off" through pageSoundMenuLabel and togglePageSound.
import { useEffect, useState } from 'react'
import { getPageSound, playPageTick, setPageSound } from './pageSound'
import './progress.css'

export function pageSoundMenuLabel(on: boolean): string {
  return on ? 'Page sound: on' : 'Page sound: off'
}

/** Flips the setting; from the reader's menu, switching it on plays the tick once. Answers the new value. */
export async function togglePageSound(current: boolean, tickWhenOn = true): Promise<boolean> {
  const next = !current
  await setPageSound(next)
  if (next && tickWhenOn) playPageTick()
  return next
}

export function PageSoundSetting() {
  const [on, setOn] = useState<boolean | null>(null)
  useEffect(() => {
    let live = true
    getPageSound()
      .then((v) => live && setOn(v))
      .catch(() => live && setOn(true))
    return () => {
      live = false
    }
  }, [])
  return (
    <label className="settings-switch">
      <input
        type="checkbox"
        role="switch"
        checked={on ?? true}
        disabled={on === null}
        onChange={() => {
          if (on === null) return
          togglePageSound(on, false)
            .then(setOn)
            .catch(() => console.error('Could not save the page sound'))
        }}
      />
      <span>
        <span className="settings-switch-label">Sound when a page counts</span>
        <span className="settings-text">
          A soft tick each time a page counts toward today’s goal. Also switchable with 🔔 in the reader.
        </span>
      </span>
    </label>
  )
}
