import { describe, expect, it } from 'vitest'
import { currentPageColour, withPageColour } from './PageColourSetting'
import { DEFAULT_SETTINGS, serialiseSettings } from './readerSettings'

describe('the Settings page colour', () => {
  it('changes only the page colour, in both copies', () => {
    const local = JSON.stringify({ ...DEFAULT_SETTINGS, fontSize: 150, pageColor: 'white' })
    const stored = { ...DEFAULT_SETTINGS, fontSize: 130, margin: 'large', pageColor: 'dark' }
    const next = withPageColour(local, stored, 'paper')
    expect(JSON.parse(next.local)).toEqual({ ...DEFAULT_SETTINGS, fontSize: 150, pageColor: 'paper' })
    expect(next.stored).toBe(serialiseSettings({ ...DEFAULT_SETTINGS, fontSize: 130, margin: 'large', pageColor: 'paper' }))
  })

  it('without a database copy builds it from this device’s copy, and without either from the defaults', () => {
    const local = JSON.stringify({ fontSize: 90 })
    expect(JSON.parse(withPageColour(local, null, 'dark').stored)).toEqual({ ...DEFAULT_SETTINGS, fontSize: 90, pageColor: 'dark' })
    expect(withPageColour(null, null, 'white').stored).toBe(serialiseSettings({ ...DEFAULT_SETTINGS, pageColor: 'white' }))
    expect(JSON.parse(withPageColour('{nope', undefined, 'app').local)).toEqual(DEFAULT_SETTINGS)
  })

  it('shows the colour the reader will use: the database copy’s before this device’s', () => {
    const local = JSON.stringify({ pageColor: 'white' })
    expect(currentPageColour(local, { pageColor: 'paper' })).toBe('paper')
    expect(currentPageColour(local, null)).toBe('white')
    expect(currentPageColour(null, null)).toBe('app')
    expect(currentPageColour(local, { pageColor: 'purple' })).toBe('app')
  })
})
