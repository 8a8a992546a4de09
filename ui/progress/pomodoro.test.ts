import { describe, expect, it } from 'vitest'
import { DEFAULT_SETTINGS, type TimerView, buttonTooltip, filterMinutes, phaseEndText, sessionText, timeText } from './pomodoro'

function view(extra: Partial<TimerView['state']>, ticking = true): TimerView {
  return {
    state: { phase: 'focus', remainingMs: 25 * 60000, running: true, focusesDone: 0, ...extra },
    ticking,
    fresh: false,
    settings: DEFAULT_SETTINGS,
  }
}

describe('the Pomodoro timer’s texts', () => {
  it('shows the time left rounded up to whole seconds', () => {
    expect(timeText(25 * 60000)).toBe('25:00')
    expect(timeText(61001)).toBe('1:02')
    expect(timeText(1)).toBe('0:01')
    expect(timeText(0)).toBe('0:00')
  })

  it('says whether the timer ticks, waits for the window, or is stopped', () => {
    expect(buttonTooltip(view({ remainingMs: 90000 }))).toBe('Focus: 1:30 left')
    expect(buttonTooltip(view({}, false))).toBe('Paused while Tomelin is not the active window')
    expect(buttonTooltip(view({ running: false }, false))).toBe('Pomodoro timer')
  })

  it('counts sessions from the focus phases done', () => {
    expect(sessionText(view({ focusesDone: 2 }))).toBe('session 3 of 4')
    expect(sessionText(view({ phase: 'short', focusesDone: 2 }))).toBe('session 2 of 4')
    expect(sessionText(view({ phase: 'long', focusesDone: 0 }))).toBe('session 4 of 4')
  })

  it('announces each phase end', () => {
    expect(phaseEndText('focus', 'short', DEFAULT_SETTINGS)).toBe(
      'Focus session done. Time for a 5-minute break: let your mind wander.',
    )
    expect(phaseEndText('focus', 'long', DEFAULT_SETTINGS)).toBe(
      'Focus session done. Time for a 15-minute long break: let your mind wander.',
    )
    expect(phaseEndText('short', 'focus', DEFAULT_SETTINGS)).toBe('Break over. Back to focus for 25 minutes.')
  })

  it('keeps only digits and a point in the minutes field, at most five characters', () => {
    expect(filterMinutes('12a.5xyz789')).toBe('12.57')
  })
})
