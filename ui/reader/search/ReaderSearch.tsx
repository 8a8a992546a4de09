// Search inside the open book: Ctrl+F opens a field over the page; the results list each match with its
// chapter, page and the words around it; choosing one goes to it and marks it; Enter and Shift+Enter
// step through the matches. Matching ignores letter case and accents.

import { useEffect, useMemo, useRef, useState } from 'react'
import type { ReaderController } from '../ReaderController'
import { BookSearcher, markResult, MAX_RESULTS, type SearchResult, showResult } from './BookSearcher'
import './search.css'

const TYPING_PAUSE_MS = 200

interface Props {
  controller: ReaderController | null
}

export function ReaderSearch({ controller }: Props) {
  const [open, setOpen] = useState(false)
  const [query, setQuery] = useState('')
  const [results, setResults] = useState<SearchResult[]>([])
  const [done, setDone] = useState(true)
  const [current, setCurrent] = useState(-1)
  const field = useRef<HTMLInputElement>(null)
  const generation = useRef(0)
  const searcher = useMemo(() => (controller ? new BookSearcher(controller) : null), [controller])

  // Ctrl+F, in the window and in the book's own documents.
  useEffect(() => {
    const c = controller
    if (!c?.view) return
    const onKey = (e: KeyboardEvent) => {
      if (!(e.ctrlKey || e.metaKey) || e.altKey || e.shiftKey || (e.key !== 'f' && e.key !== 'F')) return
      if (document.querySelector('[data-dialog]')) return
      e.preventDefault()
      setOpen(true)
      requestAnimationFrame(() => {
        field.current?.focus()
        field.current?.select()
      })
    }
    window.addEventListener('keydown', onKey)
    const docs = new Set<Document>()
    const watch = (doc: Document) => {
      if (docs.has(doc)) return
      docs.add(doc)
      doc.addEventListener('keydown', onKey)
    }
    for (const doc of c.shownDocs.keys()) watch(doc)
    const onLoad = (e: Event) => watch((e as CustomEvent<{ doc: Document }>).detail.doc)
    c.view.addEventListener('load', onLoad)
    return () => {
      window.removeEventListener('keydown', onKey)
      c.view.removeEventListener('load', onLoad)
      for (const doc of docs) doc.removeEventListener('keydown', onKey)
    }
  }, [controller])

  // A search a moment after typing stops; a newer one makes the older one stop.
  useEffect(() => {
    if (!open || !searcher) return
    const run = ++generation.current
    setCurrent(-1)
    if (!query.trim()) {
      setResults([])
      setDone(true)
      return
    }
    setDone(false)
    const timer = setTimeout(() => {
      void searcher
        .search(
          query,
          (found, finished) => {
            if (run !== generation.current) return
            setResults(found)
            setDone(finished)
          },
          () => run !== generation.current,
        )
        .catch((e) => {
          console.error('Could not search the book', e)
          if (run === generation.current) setDone(true)
        })
    }, TYPING_PAUSE_MS)
    return () => clearTimeout(timer)
  }, [query, open, searcher])

  useEffect(() => {
    if (!open && controller) markResult(controller, null)
  }, [open, controller])

  if (!open || !controller) return null

  const choose = (i: number) => {
    const r = results[i]
    if (!r) return
    setCurrent(i)
    showResult(controller, r).catch((e) => console.error('Could not go to the match', e))
  }
  const step = (dir: 1 | -1) => {
    if (!results.length) return
    choose(current < 0 ? (dir > 0 ? 0 : results.length - 1) : (current + dir + results.length) % results.length)
  }
  const close = () => {
    generation.current++
    setOpen(false)
  }

  const status = !query.trim()
    ? ''
    : !results.length
      ? done
        ? 'No matches'
        : 'Searching…'
      : `${current >= 0 ? `${current + 1} of ` : ''}${results.length}${results.length >= MAX_RESULTS ? '+' : ''} ${results.length === 1 ? 'match' : 'matches'}${done ? '' : '…'}`

  return (
    <div className="reader-search" role="search" data-own-keys="">
      <div className="reader-search-bar">
        <input
          ref={field}
          type="search"
          aria-label="Search in this book"
          placeholder="Search in this book"
          value={query}
          onChange={(e) => setQuery(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault()
              step(e.shiftKey ? -1 : 1)
            } else if (e.key === 'Escape') {
              e.preventDefault()
              e.stopPropagation()
              close()
            }
          }}
        />
        <span className="reader-search-status" role="status">
          {status}
        </span>
        <button type="button" aria-label="Previous match" title="Previous match" data-keys="Shift+Enter" disabled={!results.length} onClick={() => step(-1)}>
          ↑
        </button>
        <button type="button" aria-label="Next match" title="Next match" data-keys="Enter" disabled={!results.length} onClick={() => step(1)}>
          ↓
        </button>
        <button type="button" aria-label="Close search" title="Close search" onClick={close}>
          ✕
        </button>
      </div>
      {results.length > 0 && (
        <ol className="reader-search-results">
          {results.map((r, i) => (
            <li key={`${r.section}:${r.start}`}>
              <button type="button" aria-current={i === current ? 'true' : undefined} onClick={() => choose(i)}>
                <span className="reader-search-where">
                  {r.chapter ? `${r.chapter} · ` : ''}Page {r.page}
                </span>
                <span className="reader-search-context">{r.context}</span>
              </button>
            </li>
          ))}
        </ol>
      )}
    </div>
  )
}
