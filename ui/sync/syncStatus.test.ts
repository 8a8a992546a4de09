import { describe, expect, it } from 'vitest'
import { badgeColour, badgeTooltip, relativeSyncTime, showsBadge, type SyncStatus, syncLabel, syncSettingsLine } from './syncStatus'

const NOW = Date.parse('2027-01-15T12:00:00.000Z')
const ago = (ms: number) => new Date(NOW - ms).toISOString()
const status = (over: Partial<SyncStatus>): SyncStatus => ({
  state: 'idle',
  lastSyncedAt: null,
  message: null,
  skippedFiles: [],
  ...over,
})

describe('relativeSyncTime', () => {
  it.each([
    [null, 'not yet'],
    [ago(-5000), 'just now'],
    [ago(19_000), 'just now'],
    [ago(20_000), 'a minute ago'],
    [ago(89_000), 'a minute ago'],
    [ago(90_000), '2 min ago'],
    [ago(59 * 60_000), '59 min ago'],
    [ago(90 * 60_000), '2 h ago'],
    [ago(36 * 3_600_000), '2 d ago'],
  ])('%s reads %s', (iso, text) => {
    expect(relativeSyncTime(iso, NOW)).toBe(text)
  })
})

describe('status texts', () => {
  it.each<[Partial<SyncStatus>, string, string, boolean]>([
    [{ state: 'syncing' }, 'Syncing…', '⟳ Syncing…', false],
    [{ state: 'idle' }, 'Synced not yet', '✓ Synced not yet', false],
    [{ state: 'idle', lastSyncedAt: ago(5 * 60_000) }, 'Synced 5 min ago', '✓ Synced 5 min ago', false],
    [{ state: 'offline', message: 'Offline. Your changes are saved here and will sync when you are back online.' },
      'Offline', '⚠ Offline. Your changes are saved here and will sync when you are back online.', true],
    [{ state: 'auth', message: 'Please sign in again to keep syncing.' }, 'Sign in again',
      '⚠ Please sign in again to keep syncing.', true],
    [{ state: 'error', message: 'boom' }, 'Sync problem', '⚠ Sync problem: boom', true],
  ])('%o', (over, label, line, badge) => {
    const s = status(over)
    expect(syncLabel(s, NOW)).toBe(label)
    expect(syncSettingsLine(s, NOW)).toBe(line)
    expect(showsBadge(s)).toBe(badge)
  })

  it('colours and tooltips the badge', () => {
    expect(badgeColour('offline')).toBe('amber')
    expect(badgeColour('auth')).toBe('amber')
    expect(badgeColour('error')).toBe('red')
    expect(badgeTooltip(status({ state: 'error', message: 'boom' }), NOW)).toBe('Sync problem. boom')
    expect(badgeTooltip(status({ state: 'offline' }), NOW)).toBe('Offline. Click to sync now')
  })
})
