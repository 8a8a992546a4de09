// Settings › "Reading statistics": starting the statistics over, on every device of the account.
import { useState } from 'react'
import { errorText, invokeHost } from '../bridge/host'
import { useSyncStatus } from './SyncBadge'

// The confirmation word, as typed: blanks around it and capitals do not matter.
export const resetConfirmed = (typed: string) => typed.trim().toLowerCase() === 'reset'

export function ReadingStatsSection() {
  const sync = useSyncStatus()
  const [open, setOpen] = useState(false)
  const [typed, setTyped] = useState('')
  const [busy, setBusy] = useState(false)
  const [message, setMessage] = useState<{ ok: boolean; text: string } | null>(null)
  const close = () => {
    setOpen(false)
    setTyped('')
  }
  const confirm = async () => {
    if (!resetConfirmed(typed) || busy) return
    setBusy(true)
    try {
      await invokeHost('stats.reset')
      close()
      setMessage({ ok: true, text: '✓ Reading stats were reset.' })
    } catch (e) {
      setMessage({ ok: false, text: `Couldn't save: ${errorText(e)}` })
    } finally {
      setBusy(false)
    }
  }
  return (
    <section className="settings-section" aria-labelledby="settings-stats">
      <h2 id="settings-stats">Reading statistics</h2>
      <p className="settings-text">
        A page counts once you've stayed on it long enough to read it, after turning forward onto it. If your numbers
        contain pages that were counted by mistake (for example while testing), you can start the statistics over.
      </p>
      {!open && (
        <button type="button" className="button" onClick={() => setOpen(true)}>
          Reset reading stats…
        </button>
      )}
      {open && (
        <div className="reset-stats-panel">
          <p className="settings-text">This permanently deletes{sync ? ' on ALL your devices' : ''}:</p>
          <ul>
            <li>every page you've read (your page counts and daily totals)</li>
            <li>your reading time and focus time</li>
            <li>your streak and the record of days you hit your goal</li>
            <li>the "finished" mark on every book</li>
          </ul>
          <p className="settings-text">
            Kept: your books, where you are in each book, your daily goal, your settings and the trophies you've already
            earned.
          </p>
          <p className="settings-text">This cannot be undone.</p>
          <label className="settings-text">
            Type <strong>reset</strong> to confirm:{' '}
            <input
              autoFocus
              placeholder="reset"
              value={typed}
              onChange={(e) => setTyped(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void confirm()
                if (e.key === 'Escape') close()
              }}
            />
          </label>
          <div className="settings-row">
            <button type="button" className="button danger" disabled={!resetConfirmed(typed) || busy} onClick={() => void confirm()}>
              Reset reading stats
            </button>
            <button type="button" className="button" onClick={close}>
              Cancel
            </button>
          </div>
        </div>
      )}
      {message && <p className="settings-text">{message.text}</p>}
    </section>
  )
}
