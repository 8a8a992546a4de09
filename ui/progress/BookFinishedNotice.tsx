// When the tracker reports that the reader finished the book and the book had no finish date when it was
// opened, the reader offers the study schedule as a congratulations dialog.
import { useEffect, useState } from 'react'
import { onHostEvent } from '../bridge/host'
import { StudyScheduleDialog } from '../study/StudyScheduleDialog'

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

export function BookFinishedNotice({ bookId, title }: { bookId: string; title: string }) {
  const [shown, setShown] = useState(false)
  useEffect(() => {
    setShown(false)
    return onHostEvent('tracker-finished', (data) => {
      const d = data as { bookId?: string; firstFinish?: boolean }
      if (d?.bookId === bookId && d.firstFinish) setShown(true)
    })
  }, [bookId])
  if (!shown) return null
  return <StudyScheduleDialog book={{ id: bookId, title }} justFinished onClose={() => setShown(false)} />
}
