// The To Read list's small dialogs: adding a book (even one the reader does not own yet) and an entry's
// reading goal. Failures stay in the dialog as its error line.
import { useState } from 'react'
import { errorText } from '../bridge/host'
import { Dialog } from '../shell/Dialog'
import type { ToReadEntry } from './libraryView'

// A dialog's one action: running, then closing, or keeping the dialog open with the failure's text.
function useDialogAction(work: () => Promise<void>, onClose: () => void) {
  const [busy, setBusy] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const run = async () => {
    setBusy(true)
    setError(null)
    try {
      await work()
      onClose()
    } catch (e) {
      setError(errorText(e))
      setBusy(false)
    }
  }
  return { busy, error, run }
}

function DialogFooter({ error, label, disabled, onClose }: { error: string | null; label: string; disabled: boolean; onClose: () => void }) {
  return (
    <>
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      <div className="dialog-actions">
        <button type="button" className="button ghost" onClick={onClose}>
          Cancel
        </button>
        <button type="submit" className="button primary" disabled={disabled}>
          {label}
        </button>
      </div>
    </>
  )
}

interface AddProps {
  // Adds the trimmed fields; resolves once the book is on the list (after the online lookup).
  onAdd: (fields: { title: string; author: string; note: string }) => Promise<void>
  onClose: () => void
}

export function AddToReadDialog({ onAdd, onClose }: AddProps) {
  const [title, setTitle] = useState('')
  const [author, setAuthor] = useState('')
  const [note, setNote] = useState('')
  const blank = title.trim() === ''
  const { busy: adding, error, run: add } = useDialogAction(
    () => onAdd({ title: title.trim(), author: author.trim(), note: note.trim() }),
    onClose,
  )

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
        <DialogFooter error={error} label={adding ? 'Looking it up…' : 'Add'} disabled={adding || blank} onClose={onClose} />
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
  const { busy: saving, error, run: save } = useDialogAction(() => onSave(note.trim()), onClose)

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
        <DialogFooter error={error} label="Save" disabled={saving} onClose={onClose} />
      </form>
    </Dialog>
  )
}
