// "📜 Past questions": the book's Daroru Vuv sessions, newest first, filtered by what became of them.
// Opening one starts a revisit in the quiz dialog.
import { useEffect, useState } from 'react'
import { errorText } from '../../bridge/host'
import { Dialog } from '../../shell/Dialog'
import { type HistoryRecord, loadHistory, shortDayTime } from './deck'
import type { RetainKind } from './retain'
import './retain.css'

interface Props {
  bookId: string
  kinds: RetainKind[]
  onOpen: (record: HistoryRecord) => void
  onClose: () => void
}

type Filter = 'all' | 'skipped' | 'answered'
const FILTERS: { id: Filter; label: string }[] = [
  { id: 'all', label: 'All' },
  { id: 'skipped', label: 'Skipped' },
  { id: 'answered', label: 'Answered' },
]

export function PastQuestionsDialog({ bookId, kinds, onOpen, onClose }: Props) {
  const [records, setRecords] = useState<HistoryRecord[] | null>(null)
  const [filter, setFilter] = useState<Filter>('all')

  useEffect(() => {
    let live = true
    loadHistory(bookId)
      .then((r) => live && setRecords([...r].reverse()))
      .catch((e) => {
        // A history that cannot be read is an empty one.
        console.error('Could not load the Daroru Vuv history', errorText(e))
        if (live) setRecords([])
      })
    return () => {
      live = false
    }
  }, [bookId])

  let body
  if (!records) {
    body = <p>Loading…</p>
  } else if (records.length === 0) {
    body = (
      <p className="history-empty">
        No Daroru Vuv sessions for this book yet. Every one you get, answered or skipped, will be kept here to come back to.
      </p>
    )
  } else {
    const shown = filter === 'all' ? records : records.filter((r) => r.status === filter)
    const count = (f: Filter) => (f === 'all' ? records.length : records.filter((r) => r.status === f).length)
    body = (
      <>
        <div className="history-filters" role="group" aria-label="Show">
          {FILTERS.map((f) => (
            <button key={f.id} type="button" aria-pressed={filter === f.id} onClick={() => setFilter(f.id)}>
              {f.label} ({count(f.id)})
            </button>
          ))}
        </div>
        {shown.length === 0 ? (
          <p className="history-none">Nothing here.</p>
        ) : (
          <ul className="history-list">
            {shown.map((r) => {
              const kind = kinds.find((k) => k.id === r.kind) ?? kinds[0]
              return (
                <li key={r.id} className="history-row" data-record={r.id}>
                  <div className="history-what">
                    <span>
                      {kind?.icon} {kind?.label}
                    </span>
                    {r.label && <span> · {r.label}</span>}
                    <div className="history-when">
                      {shortDayTime(r.at)} ·{' '}
                      <span className={`history-status ${r.status === 'skipped' ? 'amber' : r.status === 'answered' ? 'green' : ''}`}>
                        {r.statusText}
                      </span>
                    </div>
                  </div>
                  <button type="button" className={r.status === 'skipped' ? 'primary' : ''} onClick={() => onOpen(r)}>
                    {r.status === 'skipped' ? 'Answer now' : 'Open'}
                  </button>
                </li>
              )
            })}
          </ul>
        )}
      </>
    )
  }

  return (
    <Dialog title="📜 Past questions" onClose={onClose} className="history-dialog">
      {body}
    </Dialog>
  )
}
