// The cards after a finished chapter, in the corner notice stack: "… is on your Book Map" (offering a
// teach-back) and the study reminder with the book's Gemini Notebook link, plus the link form both the
// reminder and the reader's Gemini Notebook menu use.
import { useState } from 'react'
import { errorText, invokeHost } from '../../bridge/host'
import { CornerNotice } from '../../shell/NoticeStack'
import { openInBrowser } from './mastery'

function turnOff(key: string, onDone: () => void) {
  invokeHost('mastery.saveSetting', { key, on: false })
    .catch(() => console.error('Could not save the setting'))
    .finally(onDone)
}

function DontShow({ settingKey, onDone }: { settingKey: string; onDone: () => void }) {
  return (
    <p className="chapter-card-off">
      <button type="button" className="link-button" onClick={() => turnOff(settingKey, onDone)}>
        Don’t show this after chapters
      </button>{' '}
      · turn it back on in Settings
    </p>
  )
}

export function BookMapCard({ label, onExplain, onClose }: { label: string; onExplain: () => void; onClose: () => void }) {
  return (
    <CornerNotice className="chapter-card">
      <div data-testid="book-map-card">
        <p className="chapter-card-title">🎓 {label} is on your Book Map</p>
        <p>Explaining it in your own words is the best test of whether it stuck.</p>
        <div className="chapter-card-actions">
          <button type="button" className="button" onClick={onClose}>
            Not now
          </button>
          <button type="button" className="button primary" onClick={onExplain}>
            ✍ Explain it
          </button>
        </div>
        <DontShow settingKey="chapter_book_map_card" onDone={onClose} />
      </div>
    </CornerNotice>
  )
}

export function NotebookLinkForm({
  bookId,
  home,
  initial = '',
  onCancel,
  onSaved,
}: {
  bookId: string
  home: string
  initial?: string
  onCancel?: () => void
  onSaved: (link: string) => void
}) {
  const [link, setLink] = useState(initial)
  const [problem, setProblem] = useState('')
  const save = () => {
    setProblem('')
    invokeHost<string>('mastery.saveNotebook', { bookId, link })
      .then(onSaved)
      .catch((e) => {
        const text = errorText(e)
        if (!text.startsWith('That doesn’t look like a web link')) console.error('Could not save the notebook link', text)
        setProblem(text)
      })
  }
  return (
    <form
      className="notebook-form"
      onSubmit={(e) => {
        e.preventDefault()
        save()
      }}
    >
      <label>
        <span>This book’s Gemini Notebook link</span>
        <input type="url" value={link} placeholder={`${home}…`} onChange={(e) => setLink(e.target.value)} />
      </label>
      {problem && (
        <p className="study-failure" role="alert">
          {problem}
        </p>
      )}
      <div className="chapter-card-actions">
        {onCancel && (
          <button type="button" className="button" onClick={onCancel}>
            Cancel
          </button>
        )}
        <button type="submit" className="button primary">
          Save link
        </button>
      </div>
    </form>
  )
}

export function StudyReminderCard({
  bookId,
  label,
  link,
  home,
  onLinked,
  onClose,
}: {
  bookId: string
  label: string
  link: string | null
  home: string
  onLinked: (link: string) => void
  onClose: () => void
}) {
  return (
    <CornerNotice className="chapter-card">
      <div data-testid="study-reminder-card">
        <button type="button" className="icon-button chapter-card-close" aria-label="Not now" onClick={onClose}>
          ✕
        </button>
        <p className="chapter-card-title">Chapter finished: time for a study session</p>
        <p className="chapter-card-label">{label}</p>
        {link ? (
          <div className="chapter-card-actions">
            <button type="button" className="button" onClick={onClose}>
              Not now
            </button>
            <button
              type="button"
              className="button primary"
              onClick={() => {
                openInBrowser(link, 'Could not open the notebook')
                onClose()
              }}
            >
              Study in Gemini Notebook
            </button>
          </div>
        ) : (
          <>
            <p>
              Make a notebook for this book in Gemini Notebook, then paste its link here. After every chapter, this
              reminder will take you straight to it.
            </p>
            <button type="button" className="link-button" onClick={() => openInBrowser(home, 'Could not open the notebook')}>
              Open Gemini Notebook to create one
            </button>
            <NotebookLinkForm bookId={bookId} home={home} onSaved={onLinked} />
            <DontShow settingKey="chapter_study_reminder" onDone={onClose} />
          </>
        )}
      </div>
    </CornerNotice>
  )
}
