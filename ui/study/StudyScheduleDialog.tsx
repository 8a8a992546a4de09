// The "Study schedule" dialog (also the congratulations dialog when a book was just finished): the planned
// study times with their row actions, the suggested reviews, the reader's own times, maintenance, the
// calendar box and "Save schedule".
import { useCallback, useEffect, useMemo, useState } from 'react'
import { errorText, invokeHost } from '../bridge/host'
import { Dialog } from '../shell/Dialog'
import {
  dateText,
  dateTimeText,
  lengthChoices,
  lengthText,
  localFieldTime,
  localFieldValue,
  MAINTENANCE_CHOICES,
  type NewStudyTime,
  type OpenSession,
  type ScheduleView,
  storeChoices,
  storedCalendar,
  storedMinutes,
  storedStudyTime,
  studySchedule,
  openCalendarLinks,
} from './studyPlans'
import './study.css'

export interface NextToRead {
  title: string
  author: string
  start: (() => void) | null
}

interface Props {
  book: { id: string; title: string }
  justFinished?: boolean
  next?: NextToRead | null
  onClose: () => void
  onSaved?: () => void
}

function LengthSelect({ value, label, onChange }: { value: number; label: string; onChange: (m: number) => void }) {
  return (
    <select
      className="study-length"
      title="How long to study"
      aria-label={label}
      value={value}
      onChange={(e) => onChange(Number(e.target.value))}
    >
      {lengthChoices(value).map((m) => (
        <option key={m} value={m}>
          ⏱ {lengthText(m)}
        </option>
      ))}
    </select>
  )
}

interface OwnTime {
  at: number
  minutes?: number
}

export function StudyScheduleDialog({ book, justFinished = false, next, onClose, onSaved }: Props) {
  const [now] = useState(() => Date.now())
  const [time, setTime] = useState(storedStudyTime)
  const [view, setView] = useState<ScheduleView | null>(null)
  const [failure, setFailure] = useState<string | null>(null)
  const [ticks, setTicks] = useState<Set<number> | null>(null) // null: the default ticks
  const [reviewMinutes, setReviewMinutes] = useState<Record<number, number>>({})
  const [ownTimes, setOwnTimes] = useState<OwnTime[]>([])
  const [field, setField] = useState('')
  const [fieldProblem, setFieldProblem] = useState<string | null>(null)
  const [maintenance, setMaintenance] = useState<number | null | undefined>(undefined)
  const [defaultMinutes, setDefaultMinutes] = useState<number | null>(null)
  const [calendar, setCalendar] = useState(storedCalendar)
  const [saving, setSaving] = useState(false)

  const load = useCallback(async () => {
    try {
      const v = await studySchedule(book.id, time, now)
      setView(v)
      setFailure(null)
      return v
    } catch (e) {
      setFailure(errorText(e))
      return null
    }
  }, [book.id, time, now])
  useEffect(() => {
    void load()
  }, [load])

  const firstPlan = view ? view.firstPlan : true
  const planMaintenance = view && view.plan.sessions.length > 0 ? view.plan.maintenanceMonths : 6
  const chosenMaintenance = maintenance === undefined ? planMaintenance : maintenance
  const length = defaultMinutes ?? (firstPlan || !view ? storedMinutes() : view.plan.minutes)
  const suggestions = view?.suggestions ?? []
  const ticked = (days: number) => (ticks ? ticks.has(days) : firstPlan)

  // The new study times: ticked suggestions and own times, in time order.
  const newTimes = useMemo(() => {
    const items: { key: string; at: number; label: string; minutes?: number; days?: number }[] = []
    for (const s of suggestions)
      if (ticked(s.days)) items.push({ key: `d${s.days}`, at: Date.parse(s.at), label: s.label, minutes: reviewMinutes[s.days], days: s.days })
    for (const own of ownTimes) items.push({ key: `t${own.at}`, at: own.at, label: 'Study', minutes: own.minutes })
    return items.sort((a, b) => a.at - b.at)
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [suggestions, ticks, firstPlan, reviewMinutes, ownTimes])

  // The first new time of a first plan sets the default length; any other change is that item's own.
  const setItemMinutes = (key: string, m: number, set: () => void) => {
    if (firstPlan && newTimes[0]?.key === key) {
      setDefaultMinutes(m)
      if (key.startsWith('d'))
        setReviewMinutes((r) => {
          const rest = { ...r }
          delete rest[Number(key.slice(1))]
          return rest
        })
      else setOwnTimes((t) => t.map((o) => (`t${o.at}` === key ? { at: o.at } : o)))
    } else set()
  }

  const rowAction = async (work: () => Promise<unknown>) => {
    try {
      await work()
      await load()
      onSaved?.()
    } catch (e) {
      setFailure(errorText(e))
    }
  }

  const addOwn = () => {
    const at = localFieldTime(field)
    if (at === null) return
    if (at <= Date.now()) {
      setFieldProblem('Pick a day and time that is still to come.')
      return
    }
    setFieldProblem(null)
    setOwnTimes((t) => (t.some((o) => o.at === at) ? t : [...t, { at }]))
    setField('')
  }

  const maintenanceChanged = view !== null && chosenMaintenance !== planMaintenance
  const canSave = view !== null && !saving && (newTimes.length > 0 || maintenanceChanged)
  const saveSchedule = async () => {
    if (!view) return
    setSaving(true)
    try {
      const items: NewStudyTime[] = newTimes.map((t) => ({
        at: new Date(t.at).toISOString(),
        label: t.label,
        ...(t.minutes ? { minutes: t.minutes } : {}),
      }))
      const saved = await invokeHost<{ added: { link: string }[] }>('study.save', {
        bookId: book.id,
        items,
        maintenanceMonths: chosenMaintenance,
        minutes: length,
        calendar,
      })
      storeChoices(time, calendar, firstPlan ? length : null)
      onSaved?.()
      onClose()
      if (calendar && saved.added.length > 0) openCalendarLinks(saved.added.map((a) => a.link))
    } catch (e) {
      setFailure(errorText(e))
      setSaving(false)
    }
  }

  const finishedAt = view?.book.finishedAt
  const hint = [
    view?.fromFinish ? 'Counted from the day you finished the book.' : 'Counted from today, because the book was finished a while ago.',
    'Untick the ones you don’t want.',
    firstPlan
      ? 'Pick how long to study (⏱): the first study time sets it for all of them, and any one you change afterwards keeps its own length.'
      : 'Each new study time lasts as long as your plan’s (⏱ to change one).',
  ].join(' ')

  return (
    <Dialog title={justFinished ? '🎉 Congratulations!' : 'Study schedule'} onClose={onClose} size="wide" className="study-dialog">
      {justFinished && (
        <section className="study-congrats">
          <p>You finished the book. Well done!</p>
          {view &&
            (view.finishedOrdinal === 1 ? (
              <p>
                This is the <strong>first book</strong> you have finished since starting Tomelin.
              </p>
            ) : (
              <p>
                That makes <strong>{view.finishedOrdinal} books</strong> you have finished since starting Tomelin.
              </p>
            ))}
          {view?.startedAt && finishedAt && view.readDays !== null && (
            <p>
              You started it on {dateText(view.startedAt)} and read it in{' '}
              <strong>
                {view.readDays} {view.readDays === 1 ? 'day' : 'days'}
              </strong>
              .
            </p>
          )}
          <p>Make sure to apply the learnings from this book to your life!</p>
          {next && (
            <div className="study-next-book">
              <span aria-hidden="true">📋</span>
              <div>
                <div className="study-next-heading">Up next on your To Read list</div>
                <div>
                  {next.title} · {next.author}
                </div>
                {next.start ? (
                  <button
                    type="button"
                    className="button"
                    onClick={() => {
                      onClose()
                      next.start?.()
                    }}
                  >
                    Start it
                  </button>
                ) : (
                  <div className="study-hint">Not in your library yet: add its file to start it.</div>
                )}
              </div>
            </div>
          )}
        </section>
      )}

      <h3 className="study-book-title">{book.title}</h3>
      <p className="study-hint">
        {finishedAt ? `Finished on ${dateText(finishedAt)}.` : 'Not finished yet.'}
        {firstPlan && ' When will you study it? Coming back to a book at growing intervals is what makes it stick.'}
      </p>
      {failure && <p className="study-failure">{failure}</p>}

      {view && view.open.length > 0 && (
        <section className="study-planned" aria-label="Planned study times">
          <h4>
            Planned study times{view.doneCount > 0 && ` · ${view.doneCount} done`}
          </h4>
          <p className="study-hint">⏱ How long to study: the first one sets it for all the others, except any you change yourself.</p>
          <ul>
            {view.open.map((s: OpenSession) => (
              <li key={s.id} className="study-row" data-testid="study-planned-row">
                <span className="study-row-label">{s.label}</span>
                <span>{dateTimeText(s.at)}</span>
                <LengthSelect
                  value={s.minutes}
                  label={`How long to study at ${s.label}`}
                  onChange={(m) => void rowAction(() => invokeHost('study.setMinutes', { bookId: book.id, sessionId: s.id, minutes: m }))}
                />
                <span className={s.due ? 'study-due' : 'study-due-in'}>{s.dueIn}</span>
                <button
                  type="button"
                  className={`icon-button${s.calendar ? ' study-dim' : ''}`}
                  title={s.calendar ? 'Open its Google Calendar page again' : 'Add to Google Calendar'}
                  aria-label={`Add ${s.label} to Google Calendar`}
                  onClick={() =>
                    void rowAction(async () => {
                      const { link } = await invokeHost<{ link: string }>('study.calendar', { bookId: book.id, sessionId: s.id })
                      openCalendarLinks([link])
                    })
                  }
                >
                  📅
                </button>
                <button
                  type="button"
                  className="icon-button"
                  title="Remove this study time"
                  aria-label={`Remove ${s.label}`}
                  onClick={() => void rowAction(() => invokeHost('study.remove', { bookId: book.id, sessionId: s.id }))}
                >
                  ✕
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}

      <section className="study-suggested">
        <div className="study-suggested-head">
          <h4>{firstPlan ? 'Suggested schedule' : 'Add suggested reviews'}</h4>
          <label>
            Time of day{' '}
            <input type="time" value={time} onChange={(e) => e.target.value && setTime(e.target.value)} />
          </label>
        </div>
        <p className="study-hint">{hint}</p>
        {view && suggestions.length === 0 ? (
          <p className="study-hint">Every suggested review is already planned.</p>
        ) : (
          <>
            <div className="study-tick-all">
              <button type="button" className="link-button" onClick={() => setTicks(new Set(suggestions.map((s) => s.days)))}>
                Tick all
              </button>
              <button type="button" className="link-button" onClick={() => setTicks(new Set())}>
                Untick all
              </button>
            </div>
            <ul>
              {suggestions.map((s) => {
                const key = `d${s.days}`
                const minutes = reviewMinutes[s.days] ?? length
                return (
                  <li key={s.days} className="study-row">
                    <label>
                      <input
                        type="checkbox"
                        checked={ticked(s.days)}
                        onChange={(e) => {
                          const set = new Set(suggestions.filter((x) => ticked(x.days)).map((x) => x.days))
                          if (e.target.checked) set.add(s.days)
                          else set.delete(s.days)
                          setTicks(set)
                        }}
                      />{' '}
                      {s.label} · day {s.days}
                    </label>
                    <span className="study-hint">{dateText(s.at)}</span>
                    {ticked(s.days) && (
                      <LengthSelect
                        value={minutes}
                        label={`How long to study at ${s.label}`}
                        onChange={(m) => setItemMinutes(key, m, () => setReviewMinutes((r) => ({ ...r, [s.days]: m })))}
                      />
                    )}
                  </li>
                )
              })}
            </ul>
          </>
        )}
      </section>

      <section className="study-own">
        <h4>Or pick your own day and time</h4>
        <div className="study-own-field">
          <input
            type="datetime-local"
            aria-label="Your own study time"
            min={localFieldValue(now)}
            value={field}
            onChange={(e) => setField(e.target.value)}
          />
          <button type="button" className="button" onClick={addOwn}>
            + Add
          </button>
        </div>
        {fieldProblem && <p className="study-failure">{fieldProblem}</p>}
        <ul>
          {ownTimes.map((own) => (
            <li key={own.at} className="study-row">
              <span>{dateTimeText(own.at)}</span>
              <LengthSelect
                value={own.minutes ?? length}
                label="How long to study then"
                onChange={(m) =>
                  setItemMinutes(`t${own.at}`, m, () => setOwnTimes((t) => t.map((o) => (o.at === own.at ? { at: o.at, minutes: m } : o))))
                }
              />
              <button
                type="button"
                className="icon-button"
                aria-label="Remove this study time"
                onClick={() => setOwnTimes((t) => t.filter((o) => o.at !== own.at))}
              >
                ✕
              </button>
            </li>
          ))}
        </ul>
      </section>

      <section className="study-maintenance">
        <h4>After the last review, come back</h4>
        {MAINTENANCE_CHOICES.map((m) => (
          <label key={m}>
            <input type="radio" name="study-maintenance" checked={chosenMaintenance === m} onChange={() => setMaintenance(m)} /> every {m}{' '}
            months
          </label>
        ))}
        <label>
          <input type="radio" name="study-maintenance" checked={chosenMaintenance === null} onChange={() => setMaintenance(null)} /> never
          (stop there)
        </label>
      </section>

      <section className="study-calendar">
        <label>
          <input type="checkbox" checked={calendar} onChange={(e) => setCalendar(e.target.checked)} /> Also add the new study times to
          Google Calendar
        </label>
        <p className="study-hint">Opens one filled-in Google Calendar page per study time in your browser; press Save on each.</p>
      </section>

      <footer className="dialog-actions study-footer">
        <span className="study-count">
          {newTimes.length === 0
            ? 'Tomelin reminds you at each study time, even when it is closed.'
            : `${newTimes.length} new study ${newTimes.length === 1 ? 'time' : 'times'}`}
        </span>
        <button type="button" className="button" onClick={onClose}>
          {justFinished ? 'Not now' : 'Cancel'}
        </button>
        <button type="button" className="button primary" disabled={!canSave} onClick={() => void saveSchedule()}>
          Save schedule
        </button>
      </footer>
    </Dialog>
  )
}
