// The Daroru Vuv quiz dialog: waits for the activity, shows the passage on request, and lets the reader
// answer each kind. Objective kinds are graded by the core with tries, local hints and the revealed
// answers; explanations are checked by the AI; reflections and light-touch items can go to the book's notes.
// Each session reports its state to the book's history as it goes on; the first try of a session (never a
// revisit) goes to the quiz record, and what was missed to the review deck.
import { useCallback, useEffect, useRef, useState } from 'react'
import { errorText, invokeHost } from '../../bridge/host'
import { playFanfare, throwConfetti } from '../../progress/celebrate'
import { Dialog } from '../../shell/Dialog'
import { SpeakButton } from './speak'
import { addFlashcard, addMissed, type HistoryState, type Rating, saveHistoryState, shortDay } from './deck'
import { FlipCard } from './FlipCard'
import {
  appendToNotes,
  PASSAGE_OPEN_KEY,
  type QuizContent,
  type RetainKind,
  type RetainSession,
  savedInBackground,
} from './retain'
import './retain.css'

interface Props {
  session: RetainSession
  kinds: RetainKind[]
  onClose: () => void
  /** Read-aloud was playing as the quiz opened: the questions are read out once they arrive. */
  readAloud?: boolean
}

const TRY_NAMES = ['First try', 'Second try', 'Third try']
const tryName = (i: number) => TRY_NAMES[i] ?? `Try ${i + 1}`

function passageOpenStored(): boolean {
  try {
    return localStorage.getItem(PASSAGE_OPEN_KEY) !== '0'
  } catch {
    return true
  }
}

export function QuizDialog({ session, kinds, onClose, readAloud = false }: Props) {
  const [passageOpen, setPassageOpen] = useState(passageOpenStored)
  const [readAtOnce] = useState(readAloud)
  // Whether the reader may leave now (must-pass quizzes hold them until done).
  const [canLeave, setCanLeave] = useState(true)
  const kind = kinds.find((k) => k.id === session.kind)
  const showPassage = session.config.showPassage && session.passage.trim() !== ''
  // Nothing is reported on a revisit of an answered (or viewed) record. The first report carries the
  // session itself, whichever part of the dialog makes it.
  const reports = !session.revisit || session.revisit.status === 'skipped'
  const started = useRef(false)
  const sessionRef = useRef(session)
  sessionRef.current = session
  const report = useCallback(
    (fields: HistoryState) => {
      if (!reports) return
      const s = sessionRef.current
      const base: HistoryState = started.current
        ? {}
        : { label: s.label, kind: s.kind, content: s.content, passage: s.passage, status: 'skipped' }
      started.current = true
      void saveHistoryState(s.bookId, s.recordId, { ...base, ...fields })
    },
    [reports],
  )
  const arrived = session.content !== undefined && session.error === undefined
  useEffect(() => {
    if (arrived && !started.current) report({})
  }, [arrived, report])

  const togglePassage = () => {
    const open = !passageOpen
    setPassageOpen(open)
    try {
      localStorage.setItem(PASSAGE_OPEN_KEY, open ? '1' : '0')
    } catch {
      // remembered for this dialog only
    }
  }

  const title = (
    <span className="quiz-title">
      <span>🧠 What did you just read?</span>
      <span className="quiz-title-side">
        {kind && session.kind !== 'mcq' && (
          <span className="quiz-kind">
            {kind.icon} {kind.label}
          </span>
        )}
        <span className="quiz-label">{session.label}</span>
        {session.revisit && <span className="quiz-revisit">🔁 Revisiting · {shortDay(session.revisit.at)}</span>}
      </span>
    </span>
  )

  let body
  if (session.error !== undefined) {
    body = (
      <div className="quiz-failed">
        <p role="alert">{session.error || 'The questions could not be made.'}</p>
        <div className="quiz-actions">
          <button type="button" className="primary" onClick={onClose}>
            Continue reading
          </button>
        </div>
      </div>
    )
  } else if (session.content === undefined) {
    body = (
      <div className="quiz-writing">
        <p>Writing your questions…</p>
        <div className="quiz-actions">
          <button type="button" onClick={onClose}>
            Skip
          </button>
        </div>
      </div>
    )
  } else {
    body = (
      <>
        {session.revisit && (
          <p className="quiz-practice">
            Last time: {session.revisit.summary}. Practice only: this doesn’t change achievements, streaks or the review deck.
          </p>
        )}
        <Activity session={session} content={session.content} onClose={onClose} setCanLeave={setCanLeave} report={report} />
      </>
    )
  }

  return (
    <Dialog title={title} onClose={() => canLeave && onClose()} size="wide" className="quiz-dialog">
      {arrived && <SpeakButton group="quiz" readAtOnce={readAtOnce} />}
      {showPassage && (
        <button
          type="button"
          className="quiz-passage-toggle"
          title={passageOpen ? 'Hide the passage' : 'Look back at the passage while you answer'}
          onClick={togglePassage}
        >
          📖 {passageOpen ? 'Hide passage' : 'Passage'}
        </button>
      )}
      <div className={`quiz-layout${showPassage && passageOpen ? ' with-passage' : ''}`}>
        <div className="quiz-main" data-speak="quiz">
          {body}
        </div>
        {showPassage && passageOpen && (
          <aside className="quiz-passage" aria-label="Passage">
            {session.passage
              .split(/\n\s*\n/)
              .filter((p) => p.trim())
              .map((p, i) => (
                <p key={i}>{p.trim()}</p>
              ))}
          </aside>
        )}
      </div>
    </Dialog>
  )
}

interface ActivityProps {
  session: RetainSession
  content: QuizContent
  onClose: () => void
  setCanLeave: (can: boolean) => void
  report: (fields: HistoryState) => void
}

function Activity(props: ActivityProps) {
  const k = props.session.kind
  if (k === 'mcq' || k === 'truefalse' || k === 'fillblank' || k === 'matching' || k === 'order')
    return <ObjectiveQuiz {...props} />
  if (k === 'flashcards') return <Flashcards {...props} />
  if (k === 'explain' || k === 'teachback') return <Explanation {...props} />
  if (k === 'apply' || k === 'discuss') return <Reflection {...props} />
  return <LightTouch {...props} />
}

// ---- objective kinds ------------------------------------------------------------------------------------

function itemCount(kind: string, c: QuizContent): number {
  if (kind === 'mcq') return c.questions.length
  if (kind === 'matching') return c.pairs.length
  if (kind === 'order') return c.steps.length
  return c.items.length
}

function initialAnswers(kind: string, c: QuizContent): unknown[] {
  if (kind === 'order') return (c.shown as number[]).map((i) => c.steps[i])
  if (kind === 'fillblank') return c.items.map(() => '')
  return new Array(itemCount(kind, c)).fill(null)
}

// A missed item as a review card: its question, and the right answer with the explanation.
function missedCard(kind: string, c: QuizContent, i: number): { front: string; back: string } {
  const withWhy = (answer: string, why?: string) => (why ? `${answer} — ${why}` : answer)
  if (kind === 'mcq') return { front: c.questions[i].question, back: withWhy(c.questions[i].options[c.questions[i].correct], c.questions[i].explanation) }
  if (kind === 'truefalse') return { front: c.items[i].statement, back: withWhy(c.items[i].answer ? 'True' : 'False', c.items[i].explanation) }
  if (kind === 'fillblank') return { front: c.items[i].sentence, back: withWhy(c.items[i].answer, c.items[i].explanation) }
  if (kind === 'matching') return { front: c.pairs[i].term, back: c.pairs[i].meaning }
  return { front: c.instruction, back: (c.steps as string[]).map((s, j) => `${j + 1}. ${s}`).join('  ') }
}

function ObjectiveQuiz({ session, content, onClose, setCanLeave, report }: ActivityProps) {
  const kind = session.kind
  const total = itemCount(kind, content)
  const mustPass = session.config.strictness === 'must-pass'
  const [answers, setAnswers] = useState<unknown[]>(() => initialAnswers(kind, content))
  const [marks, setMarks] = useState<boolean[] | null>(null)
  const [tries, setTries] = useState<number[]>([])
  const [hints, setHints] = useState<Record<number, string>>({})
  const [revealed, setRevealed] = useState(false)
  const [failure, setFailure] = useState('')
  const [streak, setStreak] = useState(0)
  const opened = useRef(Date.now())
  const practice = !!session.revisit

  const allRight = marks !== null && marks.every(Boolean)
  const done = allRight || revealed
  useEffect(() => setCanLeave(!mustPass || done), [mustPass, done, setCanLeave])

  const answered = kind === 'order' || (kind === 'fillblank' ? answers.every((a) => String(a).trim() !== '') : answers.every((a) => a !== null))
  const locked = (i: number) => done || (marks?.[i] ?? false)
  const setAnswer = (i: number, value: unknown) => setAnswers((a) => a.map((x, j) => (j === i ? value : x)))

  const submit = async () => {
    setFailure('')
    try {
      const result = await invokeHost<boolean[]>('retain.grade', { kind, content, answers })
      const right = result.filter(Boolean).length
      report({ status: 'answered', scores: [...tries, right], total })
      if (tries.length === 0 && right === total) {
        throwConfetti()
        playFanfare(false)
      }
      if (tries.length === 0 && !practice) {
        const recorded = invokeHost<{ perfectStreak?: number }>('activity.recordQuiz', {
          correct: right,
          total,
          bookId: session.bookId,
          seconds: (Date.now() - opened.current) / 1000,
        })
        savedInBackground(recorded.then((r) => right === total && setStreak(r?.perfectStreak ?? 0)))
        // An order quiz is one card: its steps in the right order.
        const missed = kind === 'order' ? (result.every(Boolean) ? [] : [0]) : result.flatMap((ok, i) => (ok ? [] : [i]))
        if (session.config.reviewDeck && missed.length)
          savedInBackground(addMissed(session.bookId, missed.map((i) => missedCard(kind, content, i)), session.label))
      }
      setTries((t) => [...t, right])
      setMarks(result)
      setHints({})
    } catch (e) {
      setFailure(errorText(e))
    }
  }

  const hint = async (i: number) => {
    try {
      const text = await invokeHost<string>('retain.hint', { kind, content, index: i, answers })
      setHints((h) => ({ ...h, [i]: text }))
    } catch {
      setHints((h) => ({ ...h, [i]: 'That didn’t work. Please try again.' }))
    }
  }

  const mark = (i: number) =>
    marks && (
      <span className={`quiz-mark ${marks[i] ? 'right' : 'wrong'}`}>{marks[i] ? '✓ Correct' : '✗ Not quite'}</span>
    )
  const hintFor = (i: number) =>
    marks && !marks[i] && !done && (session.config.hints || mustPass) ? (
      hints[i] !== undefined ? (
        <p className="quiz-hint">💡 {hints[i]}</p>
      ) : (
        <button type="button" className="quiz-hint-button" onClick={() => void hint(i)}>
          💡 Get a hint
        </button>
      )
    ) : null

  let items
  if (kind === 'mcq') {
    items = content.questions.map((q: QuizContent, i: number) => (
      <fieldset key={i} className="quiz-item" data-item={i}>
        <legend>{q.question}</legend>
        {q.options.map((o: string, j: number) => (
          <label key={j} className="quiz-option">
            <input
              type="radio"
              name={`q${i}`}
              checked={answers[i] === j}
              disabled={locked(i)}
              onChange={() => setAnswer(i, j)}
            />
            {o}
          </label>
        ))}
        {mark(i)}
        {hintFor(i)}
        {revealed && <Reveal answer={q.options[q.correct]} mine={answers[i] != null ? q.options[answers[i] as number] : ''} explanation={q.explanation} />}
      </fieldset>
    ))
  } else if (kind === 'truefalse') {
    items = content.items.map((t: QuizContent, i: number) => (
      <div key={i} className="quiz-item" data-item={i}>
        <p>{t.statement}</p>
        <div className="quiz-choice" role="group">
          {[true, false].map((v) => (
            <button
              key={String(v)}
              type="button"
              aria-pressed={answers[i] === v}
              disabled={locked(i)}
              onClick={() => setAnswer(i, v)}
            >
              {v ? 'True' : 'False'}
            </button>
          ))}
        </div>
        {mark(i)}
        {hintFor(i)}
        {revealed && (
          <Reveal
            answer={t.answer ? 'True' : 'False'}
            mine={answers[i] == null ? '' : answers[i] ? 'True' : 'False'}
            explanation={t.explanation}
          />
        )}
      </div>
    ))
  } else if (kind === 'fillblank') {
    items = content.items.map((f: QuizContent, i: number) => {
      const [before, ...after] = String(f.sentence).split('___')
      return (
        <div key={i} className="quiz-item" data-item={i}>
          <p>
            {before}
            <input
              className="quiz-blank"
              aria-label={`Blank ${i + 1}`}
              value={String(answers[i] ?? '')}
              disabled={locked(i)}
              onChange={(e) => setAnswer(i, e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Enter' && answered && !done) void submit()
              }}
            />
            {after.join('___')}
          </p>
          {mark(i)}
          {hintFor(i)}
          {revealed && <p className="quiz-reveal">Answer: {f.answer}. {f.explanation}</p>}
        </div>
      )
    })
  } else if (kind === 'matching') {
    const meanings = (content.shown as number[]).map((j) => content.pairs[j].meaning as string)
    items = (
      <>
        <p className="quiz-instruction">Pick the meaning of each term.</p>
        {content.pairs.map((p: QuizContent, i: number) => (
          <div key={i} className="quiz-item quiz-pair" data-item={i}>
            <label>
              <strong>{p.term}</strong>
              <select
                value={(answers[i] as string) ?? ''}
                disabled={locked(i)}
                onChange={(e) => setAnswer(i, e.target.value || null)}
              >
                <option value="">Choose…</option>
                {meanings.map((m) => (
                  <option key={m} value={m}>
                    {m}
                  </option>
                ))}
              </select>
            </label>
            {mark(i)}
            {hintFor(i)}
            {revealed && <p className="quiz-reveal">Right meaning: {p.meaning}</p>}
          </div>
        ))}
      </>
    )
  } else {
    const move = (i: number, by: number) =>
      setAnswers((a) => {
        const next = [...a]
        ;[next[i], next[i + by]] = [next[i + by], next[i]]
        return next
      })
    const firstWrong = marks ? marks.findIndex((m) => !m) : -1
    items = (
      <>
        <p className="quiz-instruction">{content.instruction}</p>
        <ol className="quiz-steps">
          {answers.map((s, i) => (
            <li key={String(s)} className="quiz-item" data-item={i}>
              <span>{String(s)}</span>
              <button type="button" aria-label="Move up" disabled={i === 0 || done} onClick={() => move(i, -1)}>
                ↑
              </button>
              <button type="button" aria-label="Move down" disabled={i === answers.length - 1 || done} onClick={() => move(i, 1)}>
                ↓
              </button>
              {mark(i)}
              {i === firstWrong && hintFor(i)}
            </li>
          ))}
        </ol>
        {revealed && (
          <p className="quiz-reveal">
            Right order: {(content.steps as string[]).map((s, i) => `${i + 1}. ${s}`).join('  ')}
          </p>
        )}
      </>
    )
  }

  const right = tries[tries.length - 1] ?? 0
  const resultLine =
    tries.length === 1
      ? `You got ${right} of ${total} correct.`
      : tries.length > 1
        ? `${tryName(0)}: ${tries[0]} of ${total} → ${tryName(tries.length - 1)}: ${right} of ${total}${right > tries[0] ? ` +${right - tries[0]}` : ''}`
        : ''

  return (
    <div className="quiz-objective">
      {items}
      {resultLine && <p className="quiz-result">{resultLine}</p>}
      {failure && <p role="alert">{failure}</p>}
      {done && allRight && tries.length === 1 && (
        <div className="quiz-trophy">
          <div className="quiz-trophy-cup">🏆</div>
          <strong>Perfect! All {total} correct</strong>
          <p>Well read. That page is going to stick.</p>
          {streak >= 2 && <p className="quiz-streak">🔥 {streak} perfect quizzes in a row</p>}
        </div>
      )}
      {done && allRight && tries.length > 1 && <p className="quiz-corrected">💪 All correct after your corrections.</p>}
      {marks && !done && (
        <p className="quiz-advice">
          Correct the ones marked ✗ (💡 for a hint) and resubmit
          {tries.length < 3 ? '. After 3 tries you can see how Claude would answer.' : ', or see how Claude would answer.'}
        </p>
      )}
      {!marks && !answered && <p className="quiz-advice">Answer all the questions, then press Submit.</p>}
      <div className="quiz-actions">
        {!done && (
          <button type="button" className="primary" disabled={!answered} onClick={() => void submit()}>
            {marks ? '✏️ Resubmit' : 'Submit'}
          </button>
        )}
        {!done && tries.length >= 3 && (
          <button type="button" onClick={() => setRevealed(true)}>
            ✨ How Claude would answer
          </button>
        )}
        {!mustPass && !done && tries.length === 0 && (
          <button type="button" onClick={onClose}>
            Skip
          </button>
        )}
        {(done || (!mustPass && tries.length > 0)) && (
          <button type="button" className={done ? 'primary' : ''} onClick={onClose}>
            Continue reading
          </button>
        )}
      </div>
    </div>
  )
}

function Reveal({ answer, mine, explanation }: { answer: string; mine: string; explanation?: string }) {
  return (
    <div className="quiz-reveal">
      <p>
        Correct answer: <strong>{answer}</strong>
      </p>
      {mine && <p>Your answer: {mine}</p>}
      {explanation && <p>{explanation}</p>}
    </div>
  )
}

// ---- flashcards ---------------------------------------------------------------------------------------------

function Flashcards({ session, content, onClose, report }: ActivityProps) {
  const cards = content.cards as { front: string; back: string }[]
  const [at, setAt] = useState(0)
  const [flipped, setFlipped] = useState(false)
  const [rated, setRated] = useState(false)
  const practice = !!session.revisit
  const rate = (rating: Rating) => {
    // Each rated card goes to the deck with its first rating already applied (the core skips a front it has).
    if (!practice) {
      savedInBackground(addFlashcard(session.bookId, cards[at], session.label, rating))
      setRated(true)
    }
    if (at + 1 >= cards.length) report({ status: 'answered', total: cards.length })
    setFlipped(false)
    setAt((a) => a + 1)
  }
  if (at >= cards.length)
    return (
      <div className="quiz-done">
        <div className="quiz-trophy-cup">🗂</div>
        <strong>All {cards.length} cards done</strong>
        {rated && <p>They’re in this book’s review deck and will come back when it’s time to review them.</p>}
        <div className="quiz-actions">
          <button type="button" className="primary" onClick={onClose}>
            Continue reading
          </button>
        </div>
      </div>
    )
  const card = cards[at]
  return (
    <div className="quiz-cards">
      <p className="quiz-card-count">
        Card {at + 1} of {cards.length}
      </p>
      <FlipCard front={card.front} back={card.back} flipped={flipped} onFlip={setFlipped} onRate={rate}>
        <button type="button" onClick={onClose}>
          Skip
        </button>
      </FlipCard>
    </div>
  )
}

// ---- explain and teach back -------------------------------------------------------------------------------

interface Check {
  score: number
  passed: boolean
  covered: string[]
  missed: string[]
  extra: string[]
  feedback: string
}

function Explanation({ session, content, onClose, setCanLeave, report }: ActivityProps) {
  const mustPass = session.config.strictness === 'must-pass'
  const [text, setText] = useState('')
  const [checkedText, setCheckedText] = useState<string | null>(null)
  const [checking, setChecking] = useState(false)
  const [checks, setChecks] = useState<Check[]>([])
  const [failure, setFailure] = useState('')
  const [hints, setHints] = useState<string[]>([])
  const [hintBusy, setHintBusy] = useState(false)
  const [hintFailure, setHintFailure] = useState('')
  const [model, setModel] = useState<string | null>(null)
  const [modelBusy, setModelBusy] = useState(false)
  const [modelFailure, setModelFailure] = useState('')
  const last = checks[checks.length - 1]
  const canContinue = last !== undefined && (!mustPass || last.score >= 60 || checks.length >= 3)
  useEffect(() => setCanLeave(!mustPass || canContinue), [mustPass, canContinue, setCanLeave])
  const about = { passage: session.passage, prompt: content.prompt, keyPoints: content.keyPoints }

  const check = async () => {
    setChecking(true)
    setFailure('')
    try {
      const result = await invokeHost<Check>('retain.check', { ...about, answer: text })
      report({ status: 'answered', scores: [...checks.map((c) => c.score), result.score], total: 100 })
      if (checks.length === 0 && !session.revisit && session.config.reviewDeck && result.missed.length) {
        const points = (content.keyPoints as string[]).filter((p) => p.trim())
        const back = (points.length ? points : result.missed).join(' · ')
        savedInBackground(addMissed(session.bookId, [{ front: content.prompt, back }], session.label))
      }
      setChecks((c) => [...c, result])
      setCheckedText(text)
    } catch (e) {
      setFailure(errorText(e) || 'No feedback could be given.')
    } finally {
      setChecking(false)
    }
  }
  const getHint = async () => {
    setHintBusy(true)
    setHintFailure('')
    try {
      const h = await invokeHost<string>('retain.aiHint', { ...about, answer: text, earlierHints: hints })
      setHints((list) => [...list, h])
    } catch {
      setHintFailure('That didn’t work. Please try again.')
    } finally {
      setHintBusy(false)
    }
  }
  const getModel = async () => {
    setModelBusy(true)
    setModelFailure('')
    try {
      setModel(await invokeHost<string>('retain.modelAnswer', about))
    } catch {
      setModelFailure('That didn’t work. Please try again.')
    } finally {
      setModelBusy(false)
    }
  }
  const colour = (s: number) => (s >= 80 ? 'green' : s >= 60 ? 'amber' : 'red')

  return (
    <div className="quiz-explain">
      <p className="quiz-prompt">{content.prompt}</p>
      <textarea
        aria-label="Your answer"
        placeholder="Write your answer here…"
        value={text}
        onChange={(e) => setText(e.target.value)}
        rows={5}
      />
      {failure && <p role="alert">{failure}</p>}
      {last && (
        <div className="quiz-feedback">
          <div className={`quiz-score ${colour(last.score)}`}>
            <strong data-testid="quiz-score">{last.score}</strong>
            <span className="quiz-score-bar">
              <span style={{ width: `${last.score}%` }} />
            </span>
          </div>
          {checks.length > 1 && (
            <p className="quiz-scores">
              {checks.map((c, i) => (i === 0 ? `First try ${c.score}` : i === checks.length - 1 ? `Now ${c.score}` : `${c.score}`)).join(' → ')}{' '}
              ({last.score - checks[0].score >= 0 ? '+' : ''}
              {last.score - checks[0].score})
            </p>
          )}
          {last.feedback && <p>{last.feedback}</p>}
          {last.covered.map((c) => (
            <p key={`c${c}`} className="quiz-covered">
              ✓ {c}
            </p>
          ))}
          {last.missed.map((m) => (
            <p key={`m${m}`} className="quiz-missed">
              ✗ {m}
            </p>
          ))}
          {last.extra.map((x) => (
            <p key={`x${x}`} className="quiz-extra" title="Extra credit: not needed to pass">
              ＋ Bonus: {x}
            </p>
          ))}
          {last.score < 100 && (
            <p className="quiz-advice">
              {mustPass && last.score < 60 && checks.length < 3
                ? 'Add what’s missing, then resubmit.'
                : 'Want a better score? Improve your answer above using the feedback, then resubmit.'}
            </p>
          )}
          {hints.map((h, i) => (
            <p key={i} className="quiz-hint">
              💡 Hint {i + 1}: {h}
            </p>
          ))}
          {hintFailure && <p role="alert">{hintFailure}</p>}
          {model !== null && (
            <div className="quiz-model">
              <strong>✨ How Claude would answer</strong>
              <p>{model}</p>
            </div>
          )}
          {modelFailure && <p role="alert">{modelFailure}</p>}
          {checks.length < 3 && <p className="quiz-unlock">Claude’s own answer unlocks after 3 tries ({checks.length} so far).</p>}
        </div>
      )}
      <div className="quiz-actions">
        {!last ? (
          <button type="button" className="primary" disabled={!text.trim() || checking} onClick={() => void check()}>
            {checking ? 'Reading your answer…' : 'Get feedback'}
          </button>
        ) : (
          last.score < 100 && (
            <button
              type="button"
              className="primary"
              disabled={text === checkedText || !text.trim() || checking}
              title={text === checkedText ? 'Change your answer first' : undefined}
              onClick={() => void check()}
            >
              {checking ? 'Reading your answer…' : '✏️ Revise and resubmit'}
            </button>
          )
        )}
        {last && last.score < 100 && hints.length < 3 && (
          <button type="button" disabled={hintBusy} onClick={() => void getHint()}>
            {hintBusy ? 'Thinking of a hint…' : hints.length ? '💡 Another hint' : '💡 Get a hint'}
          </button>
        )}
        {checks.length >= 3 && model === null && (
          <button type="button" disabled={modelBusy} onClick={() => void getModel()}>
            {modelBusy ? 'Writing Claude’s answer…' : '✨ How Claude would answer'}
          </button>
        )}
        {!last && !mustPass && (
          <button type="button" onClick={onClose}>
            Skip
          </button>
        )}
        {canContinue && (
          <button type="button" onClick={onClose}>
            Continue reading
          </button>
        )}
      </div>
    </div>
  )
}

// ---- apply and discuss --------------------------------------------------------------------------------------

function SaveToNotes({ bookId, text, disabled, onSaved }: { bookId: string; text: () => string; disabled?: boolean; onSaved?: () => void }) {
  const [saved, setSaved] = useState(false)
  if (saved) return <p className="quiz-saved">✓ Saved to this book’s notes.</p>
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={() =>
        appendToNotes(bookId, text())
          .then(() => {
            setSaved(true)
            onSaved?.()
          })
          .catch(() => console.error('Daroru Vuv could not save'))
      }
    >
      📝 Save to my notes
    </button>
  )
}

function Reflection({ session, content, onClose, report }: ActivityProps) {
  const discuss = session.kind === 'discuss'
  const prompt: string = discuss ? content.question : content.prompt
  const [text, setText] = useState('')
  const [take, setTake] = useState(false)
  return (
    <div className="quiz-reflect">
      <p className="quiz-prompt">{prompt}</p>
      <textarea
        aria-label="Your answer"
        placeholder={discuss ? 'Your thoughts (optional)…' : 'Your answer…'}
        value={text}
        onChange={(e) => setText(e.target.value)}
        rows={4}
      />
      {take && (
        <div className="quiz-take">
          <strong>Claude’s take</strong>
          <p>{content.perspective}</p>
        </div>
      )}
      <div className="quiz-actions">
        {discuss && !take && (
          <button
            type="button"
            onClick={() => {
              setTake(true)
              if (!text.trim()) report({ status: 'seen' })
            }}
          >
            Show Claude’s take
          </button>
        )}
        <SaveToNotes
          bookId={session.bookId}
          disabled={!text.trim()}
          onSaved={() => report({ status: 'answered' })}
          text={() =>
            [`🌱 ${session.label} — ${prompt}`, `My answer: ${text.trim()}`, ...(take ? [`Claude’s take: ${content.perspective}`] : [])].join(
              '\n',
            )
          }
        />
        <button type="button" className="primary" onClick={onClose}>
          Continue reading
        </button>
      </div>
    </div>
  )
}

// ---- light touch ----------------------------------------------------------------------------------------------

function LightTouch({ session, content, onClose, report }: ActivityProps) {
  const kind = session.kind
  useEffect(() => report({ status: 'seen' }), [report])
  let shown
  let note: string
  if (kind === 'takeaways') {
    shown = (content.points as string[]).map((p) => (
      <p key={p} className="quiz-point">
        📌 {p}
      </p>
    ))
    note = [`📌 Key takeaways (${session.label})`, ...(content.points as string[]).map((p) => `- ${p}`)].join('\n')
  } else if (kind === 'vocab') {
    const words = content.words as { term: string; meaning: string }[]
    shown = words.length ? (
      <dl className="quiz-words">
        {words.map((w) => (
          <div key={w.term}>
            <dt>{w.term}</dt>
            <dd>{w.meaning}</dd>
          </div>
        ))}
      </dl>
    ) : (
      <p>No difficult words on this page.</p>
    )
    note = [`📖 Words (${session.label})`, ...words.map((w) => `- ${w.term}: ${w.meaning}`)].join('\n')
  } else {
    shown = (
      <div className="quiz-hook">
        <p>{content.idea}</p>
        <p className="quiz-hook-line">🪝 {content.hook}</p>
        <p>{content.explanation}</p>
      </div>
    )
    note = `🪝 Memory hook (${session.label}): ${content.hook}\n${content.idea} — ${content.explanation}`
  }
  const empty = kind === 'vocab' && content.words.length === 0
  return (
    <div className="quiz-light">
      {shown}
      <div className="quiz-actions">
        {!empty && <SaveToNotes bookId={session.bookId} text={() => note} />}
        <button type="button" className="primary" onClick={onClose}>
          Continue reading
        </button>
      </div>
    </div>
  )
}
