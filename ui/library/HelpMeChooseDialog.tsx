// "Help me choose": Claude asks the reader a few questions (one quick question, a deep round, or a thorough
// round with follow-ups and how keen they are on each book), then puts the To Read list in the best order
// with a reason per book. The questions and the order come from the core ("toread.questions",
// "toread.order"); a failure shows in red and the dialog goes back to where it was, keeping the answers.
import { useEffect, useState } from 'react'
import { errorText } from '../bridge/host'
import { Dialog } from '../shell/Dialog'
import type { ToReadEntry } from './libraryView'
import {
  applyToReadOrder,
  askOrder,
  askQuestions,
  type ChoiceQuestion,
  type OrderItem,
  type QuestionAnswer,
  readingHistory,
} from './toRead'

type Round = 'quick' | 'deep' | 'thorough1' | 'thorough2'

// One answer: an option clicked, or the reader's own words.
interface Given {
  value: string
  typed: boolean
}

type State =
  | { kind: 'loading' }
  | { kind: 'start' }
  | { kind: 'thinking'; message: string }
  // `earlier`: the answers of the rounds before this one.
  | { kind: 'asking'; round: Round; questions: ChoiceQuestion[]; given: (Given | null)[]; earlier: QuestionAnswer[] }
  | { kind: 'rating'; ratings: (string | null)[]; earlier: QuestionAnswer[] }
  | { kind: 'result'; summary: string; order: OrderItem[] }

const QUICK: ChoiceQuestion = {
  question: 'What are you in the mood for right now?',
  options: [
    'Learn something new',
    'Something light and easy',
    'Help with a problem I have',
    'Be inspired and motivated',
    'Something deep to think about',
  ],
}
const RATINGS = ['Not now', 'Maybe', 'Interested', 'Can’t wait']
const THOROUGH_STEPS: Partial<Record<Round | 'rating', string>> = {
  thorough1: 'Part 1 of 3 · the big picture',
  thorough2: 'Part 2 of 3 · digging deeper',
  rating: 'Part 3 of 3 · how keen are you on each book?',
}

interface Props {
  entries: ToReadEntry[]
  // After "Use this order" was saved.
  onApplied: () => void
  onClose: () => void
}

export function HelpMeChooseDialog({ entries, onApplied, onClose }: Props) {
  const [state, setState] = useState<State>({ kind: 'loading' })
  const [error, setError] = useState<string | null>(null)
  // Every question asked so far: a follow-up never asks one again.
  const [asked, setAsked] = useState<string[]>([])
  const [applying, setApplying] = useState(false)

  useEffect(() => {
    let live = true
    // The history is read before anything is asked (the requests read it again in the core).
    readingHistory()
      .catch(() => null)
      .then(() => live && setState({ kind: 'start' }))
    return () => {
      live = false
    }
  }, [])

  // Waits with the message, then goes on with the answer, or back to `before` with the error.
  const think = async <T,>(message: string, before: State, work: () => Promise<T>, then: (answer: T) => State) => {
    setError(null)
    setState({ kind: 'thinking', message })
    try {
      setState(then(await work()))
    } catch (e) {
      setError(errorText(e))
      setState(before)
    }
  }

  const asking = (round: Round, questions: ChoiceQuestion[], earlier: QuestionAnswer[]): State => ({
    kind: 'asking',
    round,
    questions,
    given: questions.map(() => null),
    earlier,
  })

  const startRound = (round: Round, before: State, answersSoFar: QuestionAnswer[], askedSoFar: string[]) => {
    const [minimum, maximum, message] =
      round === 'deep'
        ? [3, 5, 'Claude is looking at your list…']
        : round === 'thorough1'
          ? [7, 9, 'Claude is looking at your list and your reading…']
          : [4, 6, 'Claude is reading your answers and writing follow-up questions…']
    void think(message, before, () => askQuestions(minimum, maximum, answersSoFar, askedSoFar), ({ questions }) => {
      setAsked([...askedSoFar, ...questions.map((q) => q.question)])
      return asking(round, questions, answersSoFar)
    })
  }

  const order = (before: State, answers: QuestionAnswer[]) =>
    void think('Claude is putting your list in order…', before, () => askOrder(answers), (r) => ({
      kind: 'result',
      summary: r.summary,
      order: r.order,
    }))

  const startOver = () => {
    setAsked([])
    setError(null)
    setState({ kind: 'start' })
  }

  const choose = (round: Round) => {
    const start: State = { kind: 'start' }
    if (round === 'quick') {
      setError(null)
      setAsked([QUICK.question])
      setState(asking('quick', [QUICK], []))
    } else {
      startRound(round, start, [], [])
    }
  }

  const leaveRound = (s: Extract<State, { kind: 'asking' }>) => {
    const answers = [
      ...s.earlier,
      ...s.questions.flatMap((q, i) => {
        const value = s.given[i]?.value.trim() ?? ''
        return value ? [{ question: q.question, answer: value }] : []
      }),
    ]
    if (s.round === 'thorough1') startRound('thorough2', s, answers, asked)
    else if (s.round === 'thorough2') {
      setError(null)
      setState({ kind: 'rating', ratings: entries.map(() => null), earlier: answers })
    } else order(s, answers)
  }

  const leaveRating = (s: Extract<State, { kind: 'rating' }>) => {
    const keen = entries.flatMap((e, i) => {
      const rating = s.ratings[i]
      return rating ? [{ question: `How keen are you on "${e.title}" right now?`, answer: rating }] : []
    })
    order(s, [...s.earlier, ...keen])
  }

  const useOrder = async (s: Extract<State, { kind: 'result' }>) => {
    setApplying(true)
    setError(null)
    try {
      await applyToReadOrder(s.order)
      onApplied()
      onClose()
    } catch (e) {
      setError(errorText(e))
      setApplying(false)
    }
  }

  const byId = new Map(entries.map((e) => [e.id, e]))
  const step = state.kind === 'asking' ? THOROUGH_STEPS[state.round] : state.kind === 'rating' ? THOROUGH_STEPS.rating : undefined

  return (
    <Dialog title="✨ Help me choose what to read next" onClose={onClose} size="wide" className="help-me-choose">
      {step && <p className="choose-step">{step}</p>}
      {state.kind === 'loading' && <p className="choose-waiting">Loading your reading history…</p>}
      {state.kind === 'thinking' && (
        <p className="choose-waiting" role="status">
          {state.message}
        </p>
      )}
      {state.kind === 'start' && (
        <div className="choose-modes">
          <button type="button" className="choose-mode" onClick={() => choose('quick')}>
            <strong>⚡ Quick</strong>
            <span>One question: what are you in the mood for?</span>
          </button>
          <button type="button" className="choose-mode" onClick={() => choose('deep')}>
            <strong>🔍 Deep</strong>
            <span>3–5 questions Claude writes for your list. About a minute.</span>
          </button>
          <button type="button" className="choose-mode" onClick={() => choose('thorough1')}>
            <strong>🧭 Thorough</strong>
            <span>About 8 questions, then follow-ups on your answers, then how keen you are on each book. 3–5 minutes.</span>
          </button>
        </div>
      )}
      {state.kind === 'asking' && (
        <AskingRound
          state={state}
          onGiven={(given) => setState({ ...state, given })}
          onStartOver={startOver}
          onNext={() => leaveRound(state)}
        />
      )}
      {state.kind === 'rating' && (
        <div className="choose-rating">
          <ul className="choose-rating-list">
            {entries.map((e, i) => (
              <li key={e.id}>
                <div className="choose-book">
                  <strong>{e.title}</strong>
                  {e.author && <span> · {e.author}</span>}
                </div>
                <div className="choose-options" role="group" aria-label={`How keen are you on ${e.title}?`}>
                  {RATINGS.map((r) => (
                    <button
                      key={r}
                      type="button"
                      className="choose-option"
                      aria-pressed={state.ratings[i] === r}
                      onClick={() => setState({ ...state, ratings: state.ratings.map((x, j) => (j === i ? r : x)) })}
                    >
                      {r}
                    </button>
                  ))}
                </div>
              </li>
            ))}
          </ul>
          <div className="dialog-actions">
            <span className="choose-count">
              {state.ratings.filter(Boolean).length} of {entries.length} rated
            </span>
            <button type="button" className="button ghost" onClick={startOver}>
              Start over
            </button>
            <button type="button" className="button primary" onClick={() => leaveRating(state)}>
              Order my list
            </button>
          </div>
        </div>
      )}
      {state.kind === 'result' && (
        <div className="choose-result">
          {state.summary && <p className="choose-summary">{state.summary}</p>}
          <ol className="choose-order">
            {state.order.map((item, i) => {
              const e = byId.get(item.id)
              if (!e) return null
              return (
                <li key={item.id}>
                  <span className="choose-place">#{i + 1}</span>
                  <div>
                    <strong>{e.title}</strong>
                    {e.author && <span> · {e.author}</span>}
                    {item.reason && <p className="choose-reason">💬 {item.reason}</p>}
                  </div>
                </li>
              )
            })}
          </ol>
          <div className="dialog-actions">
            <button type="button" className="button ghost" onClick={startOver}>
              Try again
            </button>
            <button type="button" className="button primary" disabled={applying} onClick={() => void useOrder(state)}>
              Use this order
            </button>
          </div>
        </div>
      )}
      {error && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
    </Dialog>
  )
}

interface RoundProps {
  state: Extract<State, { kind: 'asking' }>
  onGiven: (given: (Given | null)[]) => void
  onStartOver: () => void
  onNext: () => void
}

function AskingRound({ state, onGiven, onStartOver, onNext }: RoundProps) {
  const { questions, given, round } = state
  const answered = given.filter((g) => g && g.value.trim() !== '').length
  const set = (i: number, g: Given | null) => onGiven(given.map((x, j) => (j === i ? g : x)))
  const numbered = questions.length > 1
  return (
    <div className="choose-round">
      <ol className="choose-questions">
        {questions.map((q, i) => {
          const g = given[i]
          return (
            <li key={q.question}>
              <p className="choose-question">
                {numbered && `${i + 1}. `}
                {q.question}
              </p>
              <div className="choose-options" role="group" aria-label={q.question}>
                {q.options.map((o) => (
                  <button
                    key={o}
                    type="button"
                    className="choose-option"
                    aria-pressed={!!g && !g.typed && g.value === o}
                    onClick={() => set(i, { value: o, typed: false })}
                  >
                    {o}
                  </button>
                ))}
              </div>
              <input
                type="text"
                className="choose-own"
                placeholder="Or in your own words…"
                aria-label={`${q.question} Or in your own words…`}
                value={g?.typed ? g.value : ''}
                onChange={(e) => set(i, e.target.value ? { value: e.target.value, typed: true } : null)}
              />
            </li>
          )
        })}
      </ol>
      <div className="dialog-actions">
        <span className="choose-count">
          {answered} of {questions.length} answered (skip any you like)
        </span>
        <button type="button" className="button ghost" onClick={onStartOver}>
          Start over
        </button>
        <button type="button" className="button primary" disabled={answered === 0} onClick={onNext}>
          {round === 'thorough1' || round === 'thorough2' ? 'Next' : 'Order my list'}
        </button>
      </div>
    </div>
  )
}
