// Settings' "Page colour" under "While reading": the reader's page colour, chosen outside the reader. It
// changes only `pageColor`, in both copies of the reading settings at once: this device's copy and the
// database copy the reader loads when a book opens.
import { useEffect, useState } from 'react'
import { invokeHost } from '../bridge/host'
import { isDarkNow, onThemeChange } from '../shell/appearance'
import {
  LOCAL_SETTINGS_KEY,
  parseSettingsText,
  readSettings,
  type ReaderSettings,
  serialiseSettings,
} from './readerSettings'
import { PageColourButtons } from './ReaderSettingsPanel'
import './reader.css'

type PageColour = ReaderSettings['pageColor']

/**
 * Both copies with the new colour and every other field as it was. Without a database copy the reader
 * goes on with this device's copy, so that one is the base of the new database copy too.
 */
export function withPageColour(localText: string | null, stored: unknown, colour: PageColour): { local: string; stored: string } {
  const local = parseSettingsText(localText)
  const base = stored && typeof stored === 'object' ? readSettings(stored) : local
  return {
    local: JSON.stringify({ ...local, pageColor: colour }),
    stored: serialiseSettings({ ...base, pageColor: colour }),
  }
}

/** The colour the reader will use: the database copy's when there is one, else this device's. */
export function currentPageColour(localText: string | null, stored: unknown): PageColour {
  return stored && typeof stored === 'object' ? readSettings(stored).pageColor : parseSettingsText(localText).pageColor
}

function readLocal(): string | null {
  try {
    return localStorage.getItem(LOCAL_SETTINGS_KEY)
  } catch {
    return null
  }
}

export function PageColourSetting() {
  // The database copy once loaded (null when there is none); undefined while it loads.
  const [stored, setStored] = useState<unknown>(undefined)
  const [appDark, setAppDark] = useState(isDarkNow)
  useEffect(() => {
    let live = true
    invokeHost<unknown>('reader.settings')
      .then((value) => live && setStored(value ?? null))
      .catch(() => {
        console.error('Could not load the saved reading settings')
        if (live) setStored(null)
      })
    const off = onThemeChange(setAppDark)
    return () => {
      live = false
      off()
    }
  }, [])

  const pick = (colour: PageColour) => {
    const next = withPageColour(readLocal(), stored, colour)
    try {
      localStorage.setItem(LOCAL_SETTINGS_KEY, next.local)
    } catch {
      // this device's copy is a convenience
    }
    setStored(JSON.parse(next.stored))
    invokeHost('reader.saveSettings', { text: next.stored }).catch(() => console.error('Could not save the reading settings'))
  }

  return (
    <div className="settings-item" role="group" aria-labelledby="settings-page-colour">
      <span id="settings-page-colour" className="settings-switch-label">
        Page colour
      </span>
      <p className="settings-text">Warm paper is like the cream page of a real book. Also in the reader under Aa.</p>
      {stored === undefined ? null : (
        <PageColourButtons value={currentPageColour(readLocal(), stored)} appDark={appDark} onPick={pick} />
      )}
    </div>
  )
}
