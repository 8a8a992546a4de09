// The To Read list's small dialogs: adding a book (even one the reader does not own yet) and an entry's
// reading goal. Failures stay in the dialog as its error line.
import { useState } from 'react'
import { errorText } from '../bridge/host'
import { Dialog } from '../shell/Dialog'
import type { ToReadEntry } from './libraryView'

interface AddProps {
  // Adds the trimmed fields; resolves once the book is on the list (after the online lookup).
  onAdd: (fields: { title: string; author: string; note: string }) => Promise<void>
  onClose: () => void
}

export function AddToReadDialog({ onAdd, onClose }: AddProps) {
  const [title, setTitle] = useState('')
  const [author, setAuthor] = useState('')
  const [note, setNote] = useState('')
  const [adding, setAdding] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const blank = title.trim() === ''

  const add = async () => {
    setAdding(true)
    setError(null)
    try {
      await onAdd({ title: title.trim(), author: author.trim(), note: note.trim() })
      onClose()
    } catch (e) {
      setError(errorText(e))
      setAdding(false)
    }
  }

  return (
    <Dialog title="Add a book to To Read" onClose={onClose}>
      <form
        className="to-read-form"
        onSubmit={(e) => {
          e.preventDefault()
          if (!adding && !blank) void add()
        }}
      >
        <label className="form-field">
          <span>Title</span>
          <input type="text" required value={title} onChange={(e) => setTitle(e.target.value)} />
        </label>
        <label className="form-field">
          <span>Author (helps find the cover)</span>
          <input type="text" value={author} onChange={(e) => setAuthor(e.target.value)} />
        </label>
        <label className="form-field">
          <span>Reading goal: why do you want to read it? (optional)</span>
          <textarea rows={2} value={note} onChange={(e) => setNote(e.target.value)} />
        </label>
        <p className="form-hint">
          For books you don’t own yet: the cover and length are looked up online. When you add the book’s file later,
          it links up by itself. Books already in your library: use their ⋯ menu.
        </p>
        {error && (
          <p className="form-error" role="alert">
            {error}
          </p>
        )}
        <div className="dialog-actions">
          <button type="button" className="button ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="button primary" disabled={adding || blank}>
            {adding ? 'Looking it up…' : 'Add'}
          </button>
        </div>
      </form>
    </Dialog>
  )
}

interface GoalProps {
  entry: ToReadEntry
  // Saves the trimmed note.
  onSave: (note: string) => Promise<void>
  onClose: () => void
}

export function EntryGoalDialog({ entry, onSave, onClose }: GoalProps) {
  const [note, setNote] = useState(entry.note)
  const [saving, setSaving] = useState(false)
  const [error, setError] = useState<string | null>(null)

  const save = async () => {
    setSaving(true)
    setError(null)
    try {
      await onSave(note.trim())
      onClose()
    } catch (e) {
      setError(errorText(e))
      setSaving(false)
    }
  }

  return (
    <Dialog title={`Reading goal for “${entry.title}”`} onClose={onClose}>
      <form
        className="to-read-form"
        onSubmit={(e) => {
          e.preventDefault()
          if (!saving) void save()
        }}
      >
        <textarea
          rows={3}
          aria-label="Reading goal"
          placeholder="What do you want from this book? e.g. I want to focus better at work."
          value={note}
          onChange={(e) => setNote(e.target.value)}
        />
        {!entry.bookId && (
          <p className="form-hint">
            Not in your library yet: use “📥 Import the book file…” in its ⋯ menu once you have the download.
          </p>
        )}
        <p className="form-hint">
          Claude takes your reading goal into account when it helps you choose, and Daroru Vuv shows how each idea in
          the book applies to it.
        </p>
        {error && (
          <p className="form-error" role="alert">
            {error}
          </p>
        )}
        <div className="dialog-actions">
          <button type="button" className="button ghost" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="button primary" disabled={saving}>
            Save
          </button>
        </div>
      </form>
    </Dialog>
  )
}
