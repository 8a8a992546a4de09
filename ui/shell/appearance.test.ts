import { describe, expect, it } from 'vitest'
import { isDark, readTheme } from './appearance'

describe('appearance', () => {
  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    [null, 'system'],
    ['system', 'system'],
    ['Dark', 'system'],
    ['', 'system'],
  ] as const)('stored %j reads as %j', (stored, theme) => {
    expect(readTheme(stored)).toBe(theme)
  })

  it.each([
    ['dark', false, true],
    ['light', true, false],
    ['system', true, true],
    ['system', false, false],
  ] as const)('%s with a dark system preference %j is dark: %j', (theme, systemDark, dark) => {
    expect(isDark(theme, systemDark)).toBe(dark)
  })
})
