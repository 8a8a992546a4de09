import { describe, expect, it } from 'vitest'
import type { Feature } from './features'
import { shortcutSections } from './KeyboardShortcuts'

const keysOf = (sections: ReturnType<typeof shortcutSections>) =>
  Object.fromEntries(sections.map(({ section, rows }) => [section, rows.map((r) => r.keys.join(' '))]))

describe('the keyboard shortcuts list', () => {
  it('offers only the keys of features that are built, and drops the sections left empty', () => {
    expect(keysOf(shortcutSections(() => false))).toEqual({
      Anywhere: ['?', 'Esc', 'Tab Shift+Tab'],
      Library: ['Enter Space'],
      'Reader: turning pages': ['→ ↓ Page Down Space', '← ↑ Page Up Shift+Space', 'Mouse wheel'],
      'Reader: text and highlights': ['Ctrl++ Ctrl+−', 'Ctrl+0', 'Esc'],
    })
  })

  it('grows each section as its features land', () => {
    const built = new Set<Feature>(['librarySearch', 'pacer', 'rsvp'])
    const keys = keysOf(shortcutSections((f) => built.has(f)))
    expect(keys.Library).toEqual(['Ctrl+F /', 'Enter Space'])
    expect(keys['Reader: tools']).toEqual(['P', 'Alt+click'])
    expect(keys['RSVP (one word at a time)']).toEqual(['Space P', '← →', '+ −', 'Esc'])
    expect(keys['Reader: text and highlights']).not.toContain('Ctrl+Z')
  })

  it('with every feature built shows the whole list in its order', () => {
    const sections = shortcutSections(() => true)
    expect(sections.map((s) => s.section)).toEqual([
      'Anywhere',
      'Library',
      'Reader: turning pages',
      'Reader: text and highlights',
      'Reader: tools',
      'RSVP (one word at a time)',
    ])
    expect(sections.reduce((n, s) => n + s.rows.length, 0)).toBe(23)
  })
})
