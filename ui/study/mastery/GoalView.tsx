// "Why you're reading this": the book's goal over a blurred copy of its cover, how far the reader has
// come, the Book Map ideas that bear on the goal so far, and the newest highlight. It follows later
// changes of the book's Mastery state; "Change goal" opens the goal dialog.
import { useEffect, useRef, useState } from 'react'
import { invokeHost, resourceUrl } from '../../bridge/host'
import { GoalDialog } from './GoalDialog'
import { type Idea, onMasteryChange } from './mastery'

interface GoalViewData {
  title: string
  author: string
  coverUrl: string | null
  goal: string | null
  vision: string | null
  startedAgo: string
  forYou: Idea[]
  highlight: { text: string; page: number } | null
  retainOn: boolean
}

interface Props {
  bookId: string
  page: number
  total: number
  onGoTo: (page: number) => void
  onClose: () => void
}

export function GoalView({ bookId, page, total, onGoTo, onClose }: Props) {
  const [data, setData] = useState<GoalViewData | null>(null)
  const [changing, setChanging] = useState(false)
  const keep = useRef<HTMLButtonElement>(null)
  const changingRef = useRef(changing)
  changingRef.current = changing

  useEffect(() => {
    let live = true
    const load = () =>
      invokeHost<GoalViewData>('mastery.goalView', { bookId, currentPage: page })
        .then((d) => live && setData(d))
        .catch(() => console.error('Could not read the reading goal'))
    load()
    const off = onMasteryChange(bookId, load)
    return () => {
      live = false
      off()
    }
  }, [bookId, page])

  useEffect(() => {
    keep.current?.focus()
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || changingRef.current || e.defaultPrevented) return
      e.preventDefault()
      onClose()
    }
    document.addEventListener('keydown', onKey)
    return () => document.removeEventListener('keydown', onKey)
  }, [onClose])

  const percent = total > 0 ? Math.min(100, Math.round((page / total) * 100)) : 0
  const jump = (p: number) => {
    onGoTo(p)
    onClose()
  }

  return (
    <div
      className="goal-view-backdrop"
      data-dialog=""
      onMouseDown={(e) => {
        if (e.target === e.currentTarget) onClose()
      }}
    >
      <section className="goal-view" role="dialog" aria-modal="true" aria-label="Why you're reading this">
        {data?.coverUrl && <div className="goal-view-cover" style={{ backgroundImage: `url("${resourceUrl(data.coverUrl)}")` }} />}
        <button type="button" className="icon-button goal-view-close" aria-label="Close" onClick={onClose}>
          ✕
        </button>
        <div className="goal-view-body">
          <p className="goal-view-kicker">Why you’re reading</p>
          <p className="goal-view-book">
            {data?.title}
            {data?.author ? ` · ${data.author}` : ''}
          </p>
          <blockquote className="goal-view-goal">“{data?.goal ?? '…'}”</blockquote>
          {data?.vision && <p className="goal-view-vision">When you’ve got it: {data.vision}</p>}
          {total > 0 && (
            <div className="goal-view-progress">
              <div className="goal-view-bar">
                <span style={{ width: `${percent}%` }} />
              </div>
              <p>
                {percent}% of the way there · page {page} of {total}
                {data?.startedAgo ? ` · ${data.startedAgo.toLowerCase()}` : ''}
              </p>
            </div>
          )}
          <h3>✦ What the book has given you so far</h3>
          {data && data.forYou.length > 0 ? (
            <ul className="goal-view-ideas">
              {data.forYou.map((idea) => (
                <li key={idea.id}>
                  <button type="button" title={`Go to page ${idea.page}`} onClick={() => jump(idea.page)}>
                    <strong>{idea.title}</strong> <span className="goal-view-page">p. {idea.page} →</span>
                    <span className="goal-view-foryou">{idea.forYou}</span>
                  </button>
                </li>
              ))}
            </ul>
          ) : (
            data && (
              <p className="goal-view-empty">
                {data.retainOn
                  ? 'As you finish chapters, the ideas that bear on your goal gather here.'
                  : 'Turn on Daroru Vuv and, as you finish chapters, the ideas that bear on your goal gather here.'}
              </p>
            )
          )}
          {data?.highlight && (
            <div className="goal-view-highlight">
              <h3>A line you kept</h3>
              <button type="button" onClick={() => jump(data.highlight!.page)}>
                <span className="goal-view-line">{data.highlight.text}</span>
                <span className="goal-view-page">page {data.highlight.page}</span>
              </button>
            </div>
          )}
          <footer className="dialog-actions">
            <button type="button" className="button" onClick={() => setChanging(true)}>
              Change goal
            </button>
            <button ref={keep} type="button" className="button primary" onClick={onClose}>
              Keep reading
            </button>
          </footer>
        </div>
      </section>
      {changing && data && (
        <GoalDialog
          bookId={bookId}
          title={data.title}
          goal={data.goal ?? ''}
          vision={data.vision ?? ''}
          onClose={() => setChanging(false)}
        />
      )}
    </div>
  )
}
