// Mounted once by the application root: hands every upcoming study time to the reminder agent after each
// change, and shows "Time to study" notices for books whose next session is due.
import { useCallback, useEffect, useRef, useState } from 'react'
import { invokeHost, onHostEvent } from '../bridge/host'
import { CornerNotice } from '../shell/NoticeStack'
import { dismissedSessions, dismissSessions, type StudyBook, studyBooks } from './studyPlans'
import './study.css'

const REFRESH_MS = 20_000
const SYNC_DELAY_MS = 1500
const MAX_NOTICES = 3

interface Props {
  // The book open for study now, which gets no notice.
  studyingBookId: string | null
  onStudy: (bookId: string) => void
}

export function StudyNotices({ studyingBookId, onStudy }: Props) {
  const [books, setBooks] = useState<StudyBook[]>([])
  const [dismissed, setDismissed] = useState<string[]>(dismissedSessions)
  const lastSent = useRef<string | null>(null)

  const refresh = useCallback(async () => {
    let list: StudyBook[]
    try {
      list = await studyBooks()
    } catch {
      console.error('Could not read the study plans')
      return
    }
    setBooks(list)
    try {
      const reminders = await invokeHost<unknown[]>('study.reminders')
      const text = JSON.stringify(reminders)
      if (text === lastSent.current) return
      await invokeHost('sync_study_reminders', { reminders })
      lastSent.current = text
    } catch (e) {
      console.error('Could not set up the study reminders', e)
    }
  }, [])

  useEffect(() => {
    void refresh()
    let timer: ReturnType<typeof setTimeout> | null = null
    const offLocal = onHostEvent('local-change', () => {
      if (timer) clearTimeout(timer)
      timer = setTimeout(() => {
        timer = null
        void refresh()
      }, SYNC_DELAY_MS)
    })
    const offSync = onHostEvent('sync-changed', (tables) => {
      const changed = Array.isArray(tables) ? (tables as string[]) : []
      if (changed.includes('settings') || changed.includes('books')) void refresh()
    })
    const every = setInterval(() => void refresh(), REFRESH_MS)
    return () => {
      offLocal()
      offSync()
      clearInterval(every)
      if (timer) clearTimeout(timer)
    }
  }, [refresh])

  const dismiss = (ids: string[]) => {
    dismissSessions(ids, new Set(books.flatMap((b) => b.sessionIds)))
    setDismissed(dismissedSessions())
  }

  const due = books
    .filter((b) => b.next?.due && !dismissed.includes(b.next.id) && b.id !== studyingBookId)
    .slice(0, MAX_NOTICES)
  return (
    <>
      {due.map((book) => (
        <CornerNotice key={book.next!.id}>
          <div className="study-notice" role="alert" data-testid="study-notice">
            <span aria-hidden="true">📚</span>
            <div>
              <div className="study-notice-title">Time to study</div>
              <div>
                {book.title} · {book.next!.label}
                {book.next!.overdue && ` · due ${book.next!.overdue}`}
              </div>
              <div className="study-notice-actions">
                <button
                  type="button"
                  className="button primary"
                  onClick={() => {
                    dismiss([book.next!.id])
                    onStudy(book.id)
                  }}
                >
                  Study now
                </button>
                <button type="button" className="button" onClick={() => dismiss([book.next!.id])}>
                  Later
                </button>
              </div>
            </div>
          </div>
        </CornerNotice>
      ))}
    </>
  )
}
