// When the tracker reports that the reader finished the book and the book had no finish date when it was
// opened, a corner notice says that the study schedule will be offered (the schedule dialog itself belongs
// to the study feature, which can take over through onFinished).
import { useEffect, useState } from 'react'
import { onHostEvent } from '../bridge/host'
import { CornerNotice } from '../shell/NoticeStack'

export function useBookFinished(bookId: string, onFinished: (firstFinish: boolean) => void): void {
  useEffect(
    () =>
      onHostEvent('tracker-finished', (data) => {
        const d = data as { bookId?: string; firstFinish?: boolean }
        if (d?.bookId === bookId) onFinished(!!d.firstFinish)
      }),
    [bookId, onFinished],
  )
}

export function BookFinishedNotice({ bookId }: { bookId: string }) {
  const [shown, setShown] = useState(false)
  useEffect(() => {
    setShown(false)
    return onHostEvent('tracker-finished', (data) => {
      const d = data as { bookId?: string; firstFinish?: boolean }
      if (d?.bookId === bookId && d.firstFinish) setShown(true)
    })
  }, [bookId])
  if (!shown) return null
  return (
    <CornerNotice>
      <div className="goal-milestone" data-testid="book-finished">
        <span className="milestone-icon">🎉</span>
        <span>
          <div className="milestone-title">You finished this book!</div>
          <div className="milestone-body">A study schedule for it will be offered here.</div>
        </span>
        <button type="button" className="icon-button" title="Dismiss" aria-label="Dismiss" onClick={() => setShown(false)}>
          ✕
        </button>
      </div>
    </CornerNotice>
  )
}
