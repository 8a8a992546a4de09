// The Mastery screen, full-window over the reader: the reading goal and the book's message so far, the
// chapters read but not yet on the map (built one request at a time, with Stop), and the Book Map: one
// card per chapter with its key ideas and the reader's teach-back.
import { useCallback, useEffect, useRef, useState } from 'react'
import { errorText, invokeHost } from '../../bridge/host'
import { GoalDialog } from './GoalDialog'
import {
  type BookSource,
  type Idea,
  mapChapter,
  type MasteryView,
  MIN_TEACHBACK_WORDS,
  onMasteryChange,
  type SpanView,
  type Teachback,
  wordCount,
} from './mastery'
import './mastery.css'

interface Props {
  source: BookSource
  /** The chapter to scroll to with its teach-back open. */
  focusKey?: string | null
  onGoTo: (page: number) => void
  onClose: () => void
}

function ScoreBadge({ score, colour }: { score: number; colour?: string }) {
  return <span className={`score-badge ${colour ?? ''}`}>{score}%</span>
}

function TeachbackForm({
  source,
  span,
  cancellable,
  onDone,
}: {
  source: BookSource
  span: SpanView
  cancellable: boolean
  onDone: () => void
}) {
  const [text, setText] = useState('')
  const [checking, setChecking] = useState(false)
  const [failure, setFailure] = useState('')
  const enough = wordCount(text) >= MIN_TEACHBACK_WORDS
  const check = () => {
    setChecking(true)
    setFailure('')
    invokeHost('mastery.teachback', {
      bookId: source.bookId,
      title: source.title,
      span: { label: span.label, startPage: span.startPage, endPage: span.endPage },
      explanation: text,
    })
      .then(onDone)
      .catch((e) => setFailure(errorText(e)))
      .finally(() => setChecking(false))
  }
  return (
    <div className="teachback-form">
      <p>
        Explain {span.label} in your own words, as if to a friend who hasn’t read it: its main ideas and why they
        matter. No peeking at the map below.
      </p>
      <textarea
        rows={5}
        aria-label={`Your explanation of ${span.label}`}
        placeholder="This chapter is about…"
        value={text}
        autoFocus
        onChange={(e) => setText(e.target.value)}
      />
      {failure && (
        <p className="mastery-failure" role="alert">
          {failure}
        </p>
      )}
      <div className="teachback-actions">
        {cancellable && (
          <button type="button" className="button" onClick={onDone}>
            Cancel
          </button>
        )}
        <button
          type="button"
          className="button primary"
          disabled={!enough || checking}
          title="At least a couple of sentences"
          onClick={check}
        >
          {checking ? 'Checking…' : 'Check my understanding'}
        </button>
      </div>
    </div>
  )
}

function TeachbackResult({
  teachback,
  colour,
  ideas,
  onJump,
  onAgain,
}: {
  teachback: Teachback
  colour?: string
  ideas: Idea[]
  onJump: (page: number) => void
  onAgain: () => void
}) {
  const byId = new Map(ideas.map((i) => [i.id, i]))
  return (
    <div className="teachback-result">
      <h4>
        Your teach-back <ScoreBadge score={teachback.score} colour={colour} />
      </h4>
      <p>{teachback.feedback}</p>
      <ul className="teachback-ideas">
        {teachback.covered.map((id) => (
          <li key={id} className="covered">
            ✓ {byId.get(id)?.title}
          </li>
        ))}
        {teachback.missed.map((m) => {
          const idea = byId.get(m.ideaId)
          return (
            <li key={m.ideaId} className="missed">
              ✗ {idea?.title}
              <span className="teachback-note">{m.note}</span>
              {idea && (
                <button type="button" className="link-button" onClick={() => onJump(idea.page)}>
                  Read p. {idea.page} →
                </button>
              )}
            </li>
          )
        })}
      </ul>
      <button type="button" className="button" onClick={onAgain}>
        Explain it again
      </button>
    </div>
  )
}

export function MasteryScreen({ source, focusKey, onGoTo, onClose }: Props) {
  const [starts, setStarts] = useState<{ label: string; startPage: number }[] | null>(null)
  const [view, setView] = useState<MasteryView | null>(null)
  const [failure, setFailure] = useState('')
  const [building, setBuilding] = useState<{ done: number; total: number } | null>(null)
  const [explaining, setExplaining] = useState<string | null>(focusKey ?? null)
  const [goalOpen, setGoalOpen] = useState(false)
  const stop = useRef(false)
  const scrolled = useRef(false)
  const screen = useRef<HTMLDivElement>(null)

  useEffect(() => {
    let live = true
    source
      .chapterStarts()
      .then((s) => live && setStarts(s))
      .catch((e) => {
        console.error('Could not find the chapters', errorText(e))
        if (live) setStarts([])
      })
    return () => {
      live = false
    }
  }, [source])

  // Only the newest answer is shown: an older one may arrive after it.
  const asked = useRef(0)
  const load = useCallback(() => {
    const n = ++asked.current
    invokeHost<MasteryView>('mastery.view', {
      bookId: source.bookId,
      chapterStarts: starts ?? [],
      totalPages: starts ? source.totalPages : 0,
      currentPage: source.currentPage,
    })
      .then((v) => n === asked.current && setView(v))
      .catch((e) => setFailure(errorText(e)))
  }, [source, starts])

  useEffect(() => {
    load()
    return onMasteryChange(source.bookId, load)
  }, [load, source.bookId])

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.defaultPrevented || document.querySelector('.dialog-backdrop')) return
      e.preventDefault()
      onClose()
    }
    document.addEventListener('keydown', onKey)
    return () => document.removeEventListener('keydown', onKey)
  }, [onClose])

  // Opened from a chapter's card: that chapter comes into view once the map is drawn.
  useEffect(() => {
    if (!focusKey || scrolled.current || !starts || !view) return
    scrolled.current = true
    screen.current?.querySelector(`[data-chapter="${focusKey}"]`)?.scrollIntoView({ block: 'start' })
  }, [focusKey, starts, view])

  const jump = (page: number) => {
    onGoTo(page)
    onClose()
  }

  const map = async (list: SpanView[] | MasteryView['waiting']) => {
    setFailure('')
    stop.current = false
    setBuilding({ done: 0, total: list.length })
    try {
      for (let i = 0; i < list.length; i++) {
        if (stop.current) break
        await mapChapter(source, list[i])
        setBuilding({ done: i + 1, total: list.length })
      }
    } catch (e) {
      setFailure(errorText(e))
    } finally {
      setBuilding(null)
    }
  }
  const mapOne = (span: SpanView) => {
    setFailure('')
    mapChapter(source, span).catch((e) => setFailure(errorText(e)))
  }

  const state = view?.state
  const spans = starts && view ? view.spans : null
  const waiting = spans ? view!.waiting.length : 0
  const titles = new Map((state?.ideas ?? []).map((i) => [i.id, i.title]))

  return (
    <div className="mastery-screen" ref={screen} role="dialog" aria-label="Mastery" data-dialog="" data-own-keys="">
      <header className="mastery-head">
        <button type="button" className="button ghost" onClick={onClose}>
          ← Back to the book
        </button>
        <h1>🎓 Mastery · {source.title}</h1>
      </header>
      <main className="mastery-body">
        {failure && (
          <div className="mastery-failure" role="alert">
            {failure}
          </div>
        )}
        <div className="mastery-cards">
          <section className="mastery-card">
            <h2>Reading goal</h2>
            <p>{state?.goal ?? 'No goal yet'}</p>
            <button type="button" className="link-button" onClick={() => setGoalOpen(true)}>
              {state?.goal ? 'Change' : 'Add your reading goal'}
            </button>
          </section>
          <section className="mastery-card">
            <h2>The book's message so far</h2>
            <p>{state?.core ?? 'Appears once a chapter is on the map.'}</p>
            <p className="mastery-counts">
              {spans ? `${view!.mapped} of ${spans.length} chapters mapped · ${view!.ideaCount} key ideas` : '…'}
            </p>
          </section>
        </div>
        {building ? (
          <div className="mastery-build" role="status">
            <p>
              Mapping chapters… {building.done} of {building.total}
            </p>
            <div className="mastery-bar">
              <span style={{ width: `${building.total ? (building.done / building.total) * 100 : 0}%` }} />
            </div>
            <button type="button" className="button" onClick={() => (stop.current = true)}>
              Stop
            </button>
          </div>
        ) : (
          waiting > 0 && (
            <div className="mastery-build">
              <p>
                <strong>
                  {waiting} {waiting === 1 ? 'chapter' : 'chapters'} you've read {waiting === 1 ? "isn't" : "aren't"} on
                  the map yet
                </strong>
              </p>
              <p>Tomelin reads them again and Claude picks out their key ideas (one request per chapter).</p>
              <button type="button" className="button primary" onClick={() => void map(view!.waiting)}>
                Build them now
              </button>
            </div>
          )
        )}
        <h2 className="mastery-map-title">Book Map</h2>
        {!spans ? (
          <p>Finding the chapters…</p>
        ) : (
          spans.map((span) => (
            <section key={span.key} className="map-chapter" data-chapter={span.key} aria-label={span.label}>
              <header className="map-chapter-head">
                <h3>{span.label}</h3>
                <span className="map-chapter-pages">
                  pages {span.startPage}–{span.endPage}
                </span>
                {span.teachback && <ScoreBadge score={span.teachback.score} colour={span.colour} />}
              </header>
              {span.mapping ? (
                <p className="map-chapter-note">Mapping this chapter…</p>
              ) : span.mapped ? (
                span.ideas.length === 0 ? (
                  <p className="map-chapter-note">No key ideas here (front matter, a list or a short note).</p>
                ) : (
                  <>
                    {explaining === span.key ? (
                      <TeachbackForm
                        source={source}
                        span={span}
                        cancellable={!!span.teachback}
                        onDone={() => setExplaining(null)}
                      />
                    ) : span.teachback ? (
                      <TeachbackResult
                        teachback={span.teachback}
                        colour={span.colour}
                        ideas={span.ideas}
                        onJump={jump}
                        onAgain={() => setExplaining(span.key)}
                      />
                    ) : (
                      <button type="button" className="button" onClick={() => setExplaining(span.key)}>
                        ✍ Explain this chapter in your own words
                      </button>
                    )}
                    <ul className="map-ideas">
                      {span.ideas.map((idea) => (
                        <li key={idea.id} className="map-idea">
                          <div className="map-idea-head">
                            <strong>{idea.title}</strong>
                            <button type="button" className="link-button" title="Go to this page" onClick={() => jump(idea.page)}>
                              p. {idea.page} →
                            </button>
                          </div>
                          <p>{idea.detail}</p>
                          {idea.forYou && <p className="map-idea-foryou">For you: {idea.forYou}</p>}
                          {idea.links.length > 0 && (
                            <p className="map-idea-links">
                              Builds on: {idea.links.map((id) => titles.get(id)).filter(Boolean).join(' · ')}
                            </p>
                          )}
                        </li>
                      ))}
                    </ul>
                  </>
                )
              ) : span.ended ? (
                <p className="map-chapter-note">
                  Read, not on the map yet.{' '}
                  {!building && (
                    <button type="button" className="link-button" onClick={() => mapOne(span)}>
                      Map this chapter
                    </button>
                  )}
                </p>
              ) : (
                <p className="map-chapter-note">{span.reading ? 'You are reading this chapter.' : 'Not read yet.'}</p>
              )}
            </section>
          ))
        )}
      </main>
      {goalOpen && (
        <GoalDialog
          bookId={source.bookId}
          title={source.title}
          goal={state?.goal ?? ''}
          vision={state?.vision ?? ''}
          onClose={() => setGoalOpen(false)}
        />
      )}
    </div>
  )
}
