// "Reading dates": when the reader started a book (a date field they may change) and when they finished it.
import { useEffect, useState } from 'react'
import { errorText } from '../bridge/host'
import { Dialog } from '../shell/Dialog'
import { loadReadingDates, type ReadingDates, setStarted } from './libraryView'

interface Props {
  bookId: string
  onSaved: () => Promise<void>
  onClose: () => void
}

export function ReadingDatesDialog({ bookId, onSaved, onClose }: Props) {
  const [dates, setDates] = useState<ReadingDates | null>(null)
  const [day, setDay] = useState('')
  const [error, setError] = useState<string | null>(null)
  const [saving, setSaving] = useState(false)

  useEffect(() => {
    let live = true
    loadReadingDates(bookId).then(
      (d) => {
        if (!live) return
        setDates(d)
        setDay(d.startedDay ?? '')
      },
      (e) => live && setError(errorText(e)),
    )
    return () => {
      live = false
    }
  }, [bookId])

  const save = async () => {
    setSaving(true)
    setError(null)
    try {
      await setStarted(bookId, day)
      await onSaved()
      onClose()
    } catch (e) {
      setError(errorText(e))
      setSaving(false)
    }
  }

  return (
    <Dialog title="Reading dates" onClose={onClose} size="narrow">
      {dates && (
        <form
          className="reading-dates"
          onSubmit={(e) => {
            e.preventDefault()
            if (!saving) void save()
          }}
        >
          <p className="reading-dates-title">{dates.title}</p>
          <label className="reading-dates-field">
            <span className="field-label">Started</span>
            <input type="date" value={day} max={dates.latestDay} onChange={(e) => setDay(e.target.value)} />
          </label>
          <p className="dialog-note">Set automatically the first time you open a book. Change it if you began the book before.</p>
          <div className="reading-dates-field">
            <span className="field-label">Finished</span>
            <span>{dates.finished ?? 'Not finished yet'}</span>
          </div>
          {dates.datesText && <p className="reading-dates-summary">📅 {dates.datesText}</p>}
          <div className="dialog-actions">
            <button type="button" className="button ghost" onClick={onClose}>
              Cancel
            </button>
            <button type="submit" className="button primary" disabled={saving}>
              Save
            </button>
          </div>
        </form>
      )}
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  )
}
