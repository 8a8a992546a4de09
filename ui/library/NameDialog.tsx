// The name dialog of the library: one field, a line for the message saving reports, "Cancel" and a save
// button that waits while the field is blank or a save runs. Shelves and books are named with it.
import { type ReactNode, useState } from 'react'
import { errorText } from '../bridge/host'
import { Dialog } from '../shell/Dialog'

interface Props {
  title: ReactNode
  saveLabel: string
  initial?: string
  placeholder?: string
  limit?: number
  // Saves the trimmed name; a rejection's text shows under the field. Success closes the dialog.
  onSave: (name: string) => Promise<void>
  onClose: () => void
}

export function NameDialog({ title, saveLabel, initial = '', placeholder = 'Shelf name', limit = 60, onSave, onClose }: Props) {
  const [value, setValue] = useState(initial)
  const [error, setError] = useState<string | null>(null)
  const [saving, setSaving] = useState(false)
  const blank = value.trim() === ''

  const save = async () => {
    setSaving(true)
    setError(null)
    try {
      await onSave(value.trim())
      onClose()
    } catch (e) {
      setError(errorText(e))
      setSaving(false)
    }
  }

  return (
    <Dialog title={title} onClose={onClose} size="narrow">
      <form
        className="name-dialog"
        onSubmit={(e) => {
          e.preventDefault()
          if (!saving && !blank) void save()
        }}
      >
        <input
          type="text"
          className="name-field"
          aria-label={placeholder}
          value={value}
          maxLength={limit}
          placeholder={placeholder}
          onChange={(e) => setValue(e.target.value)}
        />
        {error && (
          <p className="form-error" role="alert">
            {error}
          </p>
        )}
        <div className="dialog-actions">
          <button type="button" className="button ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="button primary" disabled={saving || blank}>
            {saveLabel}
          </button>
        </div>
      </form>
    </Dialog>
  )
}
