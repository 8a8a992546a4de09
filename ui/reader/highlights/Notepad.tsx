// The notepad: one text of notes per book beside the page, saved by the core half a second after the
// last edit, when the field loses the focus and when the notepad closes.

import { useCallback, useEffect, useRef, useState } from 'react'
import { invokeHost, onHostEvent } from '../../bridge/host'
import { insertPage, wordCount } from './notes'

export const NOTEPAD_KEY = 'tomely.notepad'
export const NOTES_CHANGED = 'tomely:notes-changed'
const SAVE_DELAY_MS = 500
const COPIED_MS = 1500

export function notepadStored(): boolean {
  try {
    return localStorage.getItem(NOTEPAD_KEY) === '1'
  } catch {
    return false
  }
}

export function storeNotepad(open: boolean) {
  try {
    if (open) localStorage.setItem(NOTEPAD_KEY, '1')
    else localStorage.removeItem(NOTEPAD_KEY)
  } catch {
    // the open state is a convenience
  }
}

// Adds a passage to a book's notes (after a blank line) and tells an open notepad to show it.
export async function appendToNote(bookId: string, text: string): Promise<void> {
  await invokeHost('highlights.appendNote', { bookId, text })
  window.dispatchEvent(new CustomEvent(NOTES_CHANGED, { detail: bookId }))
}

interface Props {
  bookId: string
  page: number | null
  // Opened by its button: the field takes the focus once the note has loaded.
  focusOnLoad: boolean
  onClose: () => void
  onTurn: (dir: 1 | -1) => void
}

type SaveState = 'saving' | 'saved' | 'failed' | null

export function Notepad({ bookId, page, focusOnLoad, onClose, onTurn }: Props) {
  const [text, setText] = useState('')
  const [loaded, setLoaded] = useState(false)
  const [saveState, setSaveState] = useState<SaveState>(null)
  const [copied, setCopied] = useState(false)
  const field = useRef<HTMLTextAreaElement>(null)
  const stored = useRef('')
  const textRef = useRef(text)
  textRef.current = text
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null)

  const save = useCallback(async () => {
    if (timer.current) clearTimeout(timer.current)
    timer.current = null
    const now = textRef.current
    if (now === stored.current) return
    setSaveState('saving')
    try {
      await invokeHost('highlights.saveNote', { bookId, text: now })
      stored.current = now
      setSaveState(textRef.current === now ? 'saved' : 'saving')
    } catch {
      console.error('Could not save the note')
      setSaveState('failed')
    }
  }, [bookId])

  const load = useCallback(
    async (first: boolean) => {
      try {
        const note = await invokeHost<string>('highlights.note', { bookId })
        // Edits not yet saved are never replaced by another copy.
        if (!first && textRef.current !== stored.current) return
        stored.current = note
        if (note !== textRef.current) setText(note)
        setLoaded(true)
      } catch {
        console.error('Could not load the note')
      }
    },
    [bookId],
  )

  useEffect(() => {
    void load(true)
    const onOutside = (e: Event) => (e as CustomEvent).detail === bookId && void load(false)
    window.addEventListener(NOTES_CHANGED, onOutside)
    const off = onHostEvent('sync-changed', (tables) => {
      if (Array.isArray(tables) && tables.includes('settings')) void load(false)
    })
    return () => {
      window.removeEventListener(NOTES_CHANGED, onOutside)
      off()
      void save()
    }
  }, [bookId, load, save])

  useEffect(() => {
    if (loaded && focusOnLoad) field.current?.focus()
  }, [loaded, focusOnLoad])

  const edit = (value: string) => {
    setText(value)
    setSaveState('saving')
    if (timer.current) clearTimeout(timer.current)
    timer.current = setTimeout(() => void save(), SAVE_DELAY_MS)
  }

  const addPage = () => {
    const f = field.current
    if (!f || page == null) return
    const next = insertPage(f.value, f.selectionStart, f.selectionEnd, page)
    edit(next.text)
    requestAnimationFrame(() => {
      f.focus()
      f.setSelectionRange(next.cursor, next.cursor)
    })
  }

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(text)
      setCopied(true)
      setTimeout(() => setCopied(false), COPIED_MS)
    } catch {
      console.error('Could not copy the note')
    }
  }

  const close = () => {
    void save()
    onClose()
  }

  return (
    <aside className="notepad" aria-label="Notes" data-own-keys="">
      <header className="notepad-head">
        <h2>Notes</h2>
        <button type="button" title="Start a new line with the page you are on" disabled={page == null} onClick={addPage}>
          + Page {page ?? ''}
        </button>
        <button type="button" title="Copy all your notes on this book" disabled={!text} onClick={() => void copy()}>
          {copied ? '✓ Copied' : 'Copy'}
        </button>
        <button type="button" aria-label="Close notepad" title="Close notepad (your notes are kept)" onClick={close}>
          ✕
        </button>
      </header>
      <textarea
        ref={field}
        className="notepad-field"
        placeholder="Type your notes on this book here…"
        aria-label="Notes on this book"
        spellCheck
        disabled={!loaded}
        value={text}
        onChange={(e) => edit(e.target.value)}
        onBlur={() => void save()}
        onKeyDown={(e) => {
          if (e.key === 'PageDown' || e.key === 'PageUp') {
            e.preventDefault()
            onTurn(e.key === 'PageDown' ? 1 : -1)
          }
        }}
      />
      <footer className="notepad-foot">
        <span title="While typing, Page Down and Page Up turn the book's page">PgDn / PgUp turn the page</span>
        <span>
          {wordCount(text)}
          {saveState === 'saving' ? ' · saving…' : saveState === 'saved' ? ' · saved' : saveState === 'failed' ? ' · not saved' : ''}
        </span>
      </footer>
    </aside>
  )
}
