// Settings › "Book genres": whether a book whose opening pages do not settle its shelf may be looked up in
// Open Library (`genre_lookup`). The box shows checked while the stored value is being read.
import { useEffect, useState } from 'react'
import { invokeHost } from '../bridge/host'

export function GenreLookupSection() {
  const [on, setOn] = useState<boolean | null>(null)
  const [saving, setSaving] = useState(false)

  useEffect(() => {
    let live = true
    invokeHost<boolean>('genres.getLookup')
      .then((value) => live && setOn(value !== false))
      .catch(() => {
        console.error('Could not read the genre lookup setting')
        if (live) setOn(true)
      })
    return () => {
      live = false
    }
  }, [])

  const change = (next: boolean) => {
    if (on === null || saving) return
    const before = on
    setOn(next)
    setSaving(true)
    invokeHost('genres.setLookup', { on: next })
      .catch(() => {
        console.error('Could not save the genre lookup setting')
        setOn(before)
      })
      .finally(() => setSaving(false))
  }

  return (
    <section className="settings-section" aria-labelledby="settings-genres">
      <h2 id="settings-genres">Book genres</h2>
      <p className="settings-text">
        New books are put on a shelf automatically. Tomelin first reads the book’s opening pages on this device. If that
        isn’t enough, it can look the book up in Open Library (a free, non-profit book catalog). Only the title and author
        are sent, nothing else.
      </p>
      <label className="settings-check">
        <input
          type="checkbox"
          checked={on ?? true}
          disabled={on === null || saving}
          onChange={(e) => change(e.target.checked)}
        />
        <span>Look up genres online (Open Library)</span>
      </label>
    </section>
  )
}
