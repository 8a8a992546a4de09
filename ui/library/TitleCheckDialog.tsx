// After a batch added books: the titles found, one field each, to correct before they settle in.
import { useState } from 'react'
import { errorText, invokeHost } from '../bridge/host'
import { Dialog } from '../shell/Dialog'
import { canSaveTitles, changedTitles, type FoundTitle, titleCheckHeading, titleCheckText } from './importTexts'

export const TITLE_LIMIT = 200

interface Props {
  books: FoundTitle[]
  onClose: () => void
  onSaved: () => Promise<void> | void
  onError: (message: string) => void
}

export function TitleCheckDialog({ books, onClose, onSaved, onError }: Props) {
  const [values, setValues] = useState(() => books.map((b) => b.title))
  const [saving, setSaving] = useState(false)
  const several = books.length > 1

  const save = async () => {
    setSaving(true)
    try {
      for (const { id, title } of changedTitles(books, values)) await invokeHost('library.rename', { id, title })
      await onSaved()
      onClose()
    } catch (e) {
      onError(errorText(e))
      setSaving(false)
    }
  }

  return (
    <Dialog title={titleCheckHeading(books.length)} onClose={onClose} size={several ? 'wide' : 'normal'}>
      <p className="dialog-text">{titleCheckText(books.length)}</p>
      <form
        className="title-check-list"
        onSubmit={(e) => {
          e.preventDefault()
          if (!saving && canSaveTitles(values)) void save()
        }}
      >
        {books.map((book, i) => (
          <label key={book.bookId} className="title-check-field">
            <span className="title-check-file" title={book.fileName}>
              {book.fileName}
            </span>
            <input
              type="text"
              value={values[i]}
              maxLength={TITLE_LIMIT}
              placeholder="Book title"
              onChange={(e) => {
                const text = e.target.value
                setValues((v) => v.map((old, j) => (j === i ? text : old)))
              }}
            />
          </label>
        ))}
        <div className="dialog-actions">
          <button type="button" className="button ghost" onClick={onClose}>
            Keep as found
          </button>
          <button type="submit" className="button primary" disabled={saving || !canSaveTitles(values)}>
            {several ? 'Save titles' : 'Save title'}
          </button>
        </div>
      </form>
    </Dialog>
  )
}
