// "Your reading goal": why the reader is reading this book and, optionally, what will be different once
// they've got it. Opened by the reader's own prompt when a book opens (with "Skip"), or from the goal view
// and the Mastery screen (with "Cancel"). It writes the book's Mastery state only through Set goal.
import { useState } from 'react'
import { errorText, invokeHost } from '../../bridge/host'
import { Dialog } from '../../shell/Dialog'

const PRESETS = ['Worry less and feel calmer', 'Build better habits', 'Understand it well enough to explain it', 'Use it at work']

interface Props {
  bookId: string
  title: string
  goal: string
  vision: string
  /** Opened by the reader's prompt when the book opened. */
  prompt?: boolean
  onClose: () => void
}

export function GoalDialog({ bookId, title, goal: initialGoal, vision: initialVision, prompt, onClose }: Props) {
  const [goal, setGoal] = useState(initialGoal)
  const [vision, setVision] = useState(initialVision)
  const [failure, setFailure] = useState('')
  const [saving, setSaving] = useState(false)

  const run = (name: string, args: Record<string, unknown>, log: string) => {
    setSaving(true)
    setFailure('')
    invokeHost(name, args)
      .then(onClose)
      .catch((e) => {
        console.error(log, errorText(e))
        setFailure(errorText(e))
        setSaving(false)
      })
  }

  return (
    <Dialog title="Your reading goal" size="wide" className="goal-dialog" onClose={onClose}>
      <p className="goal-why">
        Why are you reading {title}? A clear reason keeps you coming back, and Daroru Vuv shows how each idea in the book
        applies to it.
      </p>
      <label className="goal-field">
        <span>What do you want from this book?</span>
        <textarea
          rows={3}
          value={goal}
          placeholder="For example: worry less about things I can't control"
          onChange={(e) => setGoal(e.target.value)}
        />
      </label>
      <div className="goal-presets">
        {PRESETS.map((p) => (
          <button key={p} type="button" className="button chip" onClick={() => setGoal(p)}>
            {p}
          </button>
        ))}
      </div>
      <label className="goal-field">
        <span>
          Picture it: what will be different once you’ve got it? <span className="goal-optional">(optional)</span>
        </span>
        <textarea
          rows={2}
          value={vision}
          placeholder="For example: I'll sleep without replaying the day, and enjoy my evenings again"
          onChange={(e) => setVision(e.target.value)}
        />
      </label>
      <p className="goal-hint">
        {prompt
          ? 'Once saved, the 🎯 button at the top of the book shows your goal. Closing this with ✕ asks again the next time you open the book; Skip stops asking.'
          : 'Your goal shows under the 🎯 button at the top of the book.'}
      </p>
      {failure && (
        <p className="study-failure" role="alert">
          {failure}
        </p>
      )}
      <footer className="dialog-actions">
        {prompt ? (
          <button
            type="button"
            className="button"
            disabled={saving}
            onClick={() => run('mastery.skipGoal', { bookId }, 'Could not skip the reading goal')}
          >
            Skip
          </button>
        ) : (
          <button type="button" className="button" onClick={onClose}>
            Cancel
          </button>
        )}
        <button
          type="button"
          className="button primary"
          disabled={saving || !goal.trim()}
          onClick={() => run('mastery.setGoal', { bookId, goal, vision }, 'Could not save the reading goal')}
        >
          Save my goal
        </button>
      </footer>
    </Dialog>
  )
}
