// The corner notices of adding and sorting books: the progress while a task runs, and the summary after.
import { useEffect } from 'react'
import { CornerNotice } from '../shell/NoticeStack'
import { addedLine, closesByItself, type ImportNotice, type Progress, progressFraction, progressText } from './importTexts'

export const NOTICE_CLOSE_MS = 3000

export function ProgressNotice({ progress, onStop }: { progress: Progress; onStop: () => void }) {
  const fraction = progressFraction(progress)
  const showName = (progress.label === 'Adding' || progress.label === 'Copying') && progress.current
  return (
    <CornerNotice className="import-progress">
      <div className="import-progress-row">
        <span className="import-spinner" aria-hidden="true" />
        <span className="import-progress-text" data-testid="import-progress">
          {progressText(progress)}
        </span>
        {((progress.label === 'Adding' && progress.total > 1) || progress.label === 'Copying') && (
          <button type="button" className="button import-stop" onClick={onStop}>
            Stop
          </button>
        )}
      </div>
      {showName && (
        <div className="import-current" title={progress.current!}>
          {progress.current}
        </div>
      )}
      <div
        className="import-bar"
        role="progressbar"
        aria-label={progressText(progress)}
        aria-valuemin={0}
        aria-valuemax={progress.total}
        aria-valuenow={progress.done}
      >
        <span style={{ width: `${fraction * 100}%` }} />
      </div>
    </CornerNotice>
  )
}

export function SummaryNotice({ notice, onClose }: { notice: ImportNotice; onClose: () => void }) {
  useEffect(() => {
    if (!closesByItself(notice)) return
    const timer = window.setTimeout(onClose, NOTICE_CLOSE_MS)
    return () => window.clearTimeout(timer)
  }, [notice, onClose])

  const added = addedLine(notice.added)
  return (
    <CornerNotice className="import-notice">
      <div className="import-notice-lines" data-testid="import-notice">
        {added && <p className="import-notice-added">{added}</p>}
        {notice.message && <p className="import-notice-message">{notice.message}</p>}
        {notice.notes.map((note, i) => (
          <p key={i} className="import-notice-note">
            ⚠️ {note}
          </p>
        ))}
      </div>
      <button type="button" className="icon-button import-notice-close" aria-label="Dismiss" onClick={onClose}>
        ✕
      </button>
    </CornerNotice>
  )
}
