import { describe, expect, it } from 'vitest'
import { downloadPercent, installFailure, restartFailure, updateNoticeContent } from './updateNotice'

describe('update notice', () => {
  it('words and buttons for each state', () => {
    const cases = [
      {
        state: { path: 'official', version: '1.2.0', downloading: false, percent: 0, error: '' } as const,
        title: 'Tomelin 1.2.0 is available',
        text: 'Update now to get the newest version.',
        actions: ['Update now', 'Later'],
      },
      {
        state: { path: 'official', version: '1.2.0', downloading: true, percent: 42, error: '' } as const,
        title: 'Tomelin 1.2.0 is available',
        text: 'Downloading… 42%',
        actions: [],
      },
      {
        state: { path: 'official', version: '1.2.0', downloading: false, percent: 42, error: installFailure('the download failed (timed out)') } as const,
        title: 'Tomelin 1.2.0 is available',
        text: 'Update now to get the newest version.\nThe update could not be installed (the download failed (timed out)). Please try again later.',
        actions: ['Update now', 'Later'],
      },
      {
        state: { path: 'developer', error: '' } as const,
        title: 'Tomelin was updated',
        text: 'Restart to use the new version.',
        actions: ['Restart now', 'Later'],
      },
      {
        state: { path: 'developer', error: restartFailure('no install folder') } as const,
        title: 'Tomelin was updated',
        text: 'Restart to use the new version.\nCould not restart (no install folder). Close Tomelin and open it again.',
        actions: ['Restart now', 'Later'],
      },
    ]
    for (const c of cases) {
      const content = updateNoticeContent(c.state)
      expect(content.title).toBe(c.title)
      expect(content.text).toBe(c.text)
      expect(content.actions.map((a) => a.label)).toEqual(c.actions)
      if (content.actions.length) expect(content.actions[0].primary).toBe(true)
    }
  })

  it('percent of the download', () => {
    expect(downloadPercent(0, 0)).toBe(0)
    expect(downloadPercent(5000, 0)).toBe(0) // no length sent: stays at 0 until it finishes
    expect(downloadPercent(1, 3)).toBe(33)
    expect(downloadPercent(2, 3)).toBe(67)
    expect(downloadPercent(12, 10)).toBe(100)
  })
})
