// "Suggest books": Claude proposes books from what the reader is looking for, their history and their
// list; "+ To Read" adds one as a book not owned yet, with the why as its reason.
import { useEffect, useState } from 'react'
import { errorText } from '../bridge/host'
import { Dialog } from '../shell/Dialog'
import { addToRead, askSuggestions, readingHistory, type Suggestion } from './toRead'

interface Props {
  // After a suggestion was added to the list.
  onAdded: () => void
  onClose: () => void
}

export function SuggestBooksDialog({ onAdded, onClose }: Props) {
  const [historyRead, setHistoryRead] = useState(false)
  const [lookingFor, setLookingFor] = useState('')
  const [thinking, setThinking] = useState(false)
  const [error, setError] = useState<string | null>(null)
  const [suggestions, setSuggestions] = useState<Suggestion[]>([])
  // Per suggestion: being added, or added.
  const [added, setAdded] = useState<Record<number, 'adding' | 'added'>>({})

  useEffect(() => {
    let live = true
    readingHistory()
      .catch(() => null)
      .then(() => live && setHistoryRead(true))
    return () => {
      live = false
    }
  }, [])

  const suggest = async () => {
    setThinking(true)
    setError(null)
    try {
      const answer = await askSuggestions(lookingFor)
      setSuggestions(answer.suggestions)
      setAdded({})
    } catch (e) {
      setError(errorText(e))
    } finally {
      setThinking(false)
    }
  }

  const add = async (s: Suggestion, i: number) => {
    setAdded((a) => ({ ...a, [i]: 'adding' }))
    setError(null)
    try {
      await addToRead({ title: s.title, author: s.author, reason: s.why })
      setAdded((a) => ({ ...a, [i]: 'added' }))
      onAdded()
    } catch (e) {
      setError(errorText(e))
      setAdded((a) => {
        const { [i]: _, ...rest } = a
        return rest
      })
    }
  }

  return (
    <Dialog title="💡 Book suggestions" onClose={onClose} size="wide" className="suggest-books">
      <form
        className="suggest-form"
        onSubmit={(e) => {
          e.preventDefault()
          if (historyRead && !thinking) void suggest()
        }}
      >
        <input
          type="text"
          aria-label="What are you looking for?"
          placeholder="What are you looking for? e.g. focus at work, a gripping memoir (optional)"
          value={lookingFor}
          onChange={(e) => setLookingFor(e.target.value)}
        />
        <button type="submit" className="button primary" disabled={!historyRead || thinking}>
          {thinking ? 'Thinking…' : 'Suggest'}
        </button>
      </form>
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      {suggestions.length > 0 && (
        <ul className="suggestions">
          {suggestions.map((s, i) => (
            <li key={`${s.title}\n${s.author}`} className="suggestion">
              <div>
                <strong>{s.title}</strong>
                {s.author && <span className="suggestion-author"> · {s.author}</span>}
                {s.why && <p className="suggestion-why">{s.why}</p>}
              </div>
              <button
                type="button"
                className="button ghost"
                disabled={!!added[i]}
                aria-label={added[i] === 'added' ? `✓ Added ${s.title}` : `+ To Read: ${s.title}`}
                onClick={() => void add(s, i)}
              >
                {added[i] === 'added' ? '✓ Added' : '+ To Read'}
              </button>
            </li>
          ))}
        </ul>
      )}
      <p className="form-hint">Claude suggests from your history and list; suggestions are added as books you don’t own yet.</p>
    </Dialog>
  )
}
