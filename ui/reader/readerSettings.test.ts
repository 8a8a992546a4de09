import { describe, expect, it } from 'vitest'
import {
  columnWidth,
  DEFAULT_SETTINGS,
  palette,
  parseSettingsText,
  readSettings,
  rendererAttributes,
  serialiseSettings,
  sizeStep,
  styleSheet,
  tint,
  zoomAttribute,
} from './readerSettings'

describe('ReaderSettings', () => {
  it('reads stored records over the defaults, fixing what does not fit', () => {
    const { pageTurn, ...withoutTurn } = DEFAULT_SETTINGS
    expect(pageTurn).toBe('curl')
    expect(readSettings({ ...withoutTurn, fontSize: 150 })).toEqual({ ...DEFAULT_SETTINGS, fontSize: 150 })
    expect(readSettings({ fontSize: 500, lineHeight: 1.66, pdfZoom: 33, margin: 'huge', pageTurnSound: 'no' })).toEqual({
      ...DEFAULT_SETTINGS,
      fontSize: 220,
      lineHeight: 1.7,
      pdfZoom: 50,
    })
    expect(parseSettingsText('{broken')).toEqual(DEFAULT_SETTINGS)
    expect(parseSettingsText(null)).toEqual(DEFAULT_SETTINGS)
  })

  it('serialises every field in table order', () => {
    expect(serialiseSettings({ ...DEFAULT_SETTINGS, pageColor: 'paper' })).toBe(
      '{"fontSize":110,"fontFamily":"serif","lineHeight":1.6,"margin":"medium","textWidth":"comfortable",' +
        '"pdfView":"page","pdfFit":"page","pdfZoom":100,"pageTurn":"curl","pageTurnSound":true,"pageColor":"paper"}',
    )
  })

  it.each([
    [{ fontSize: 110, textWidth: 'comfortable', margin: 'medium' }, 634],
    [{ fontSize: 110, textWidth: 'comfortable', margin: 'large' }, 580],
    [{ fontSize: 220, textWidth: 'narrow', margin: 'small' }, 960],
    [{ fontSize: 100, textWidth: 'full', margin: 'medium' }, 740],
    [{ fontSize: 100, textWidth: 'wide', margin: 'small' }, 704],
  ] as const)('column width of %j is %ipx', (s, px) => {
    expect(columnWidth({ ...DEFAULT_SETTINGS, ...s })).toBe(px)
    expect(rendererAttributes({ ...DEFAULT_SETTINGS, ...s })['max-inline-size']).toBe(`${px}px`)
  })

  it('matches the app in dark appearance for text but never tints a page for it', () => {
    expect(palette('app', true).background).toBe('#0c0a09')
    expect(palette('app', false).background).toBe('#fafaf9')
    expect(tint('app')).toBe('none')
    expect(tint('dark')).toBe('invert(0.92) hue-rotate(180deg)')
    expect(tint('paper')).toBe('sepia(0.32) saturate(1.15) brightness(0.98)')
  })

  it('builds a style sheet that ignores forced breaks and imposes the font', () => {
    const css = styleSheet({ ...DEFAULT_SETTINGS, pageColor: 'paper', fontFamily: 'mono', fontSize: 130 }, false)
    expect(css).toContain('background-color: #f5ecd9 !important')
    expect(css).toContain('font-size: 130% !important')
    expect(css).toContain('break-before: auto !important')
    expect(css).toContain('page-break-before: auto !important')
    expect(css).toContain('font-family: ui-monospace')
    expect(styleSheet({ ...DEFAULT_SETTINGS, fontFamily: 'publisher' }, false)).not.toContain('font-family')
  })

  it('steps font size or zoom within limits', () => {
    expect(sizeStep({ ...DEFAULT_SETTINGS, fontSize: 70 }, false, -1)).toEqual({ fontSize: 70 })
    expect(sizeStep({ ...DEFAULT_SETTINGS, fontSize: 150 }, false, 0)).toEqual({ fontSize: 110 })
    expect(sizeStep({ ...DEFAULT_SETTINGS, fontSize: 150 }, false, 1)).toEqual({ fontSize: 160 })
    expect(sizeStep({ ...DEFAULT_SETTINGS, pdfZoom: 300 }, true, 1)).toEqual({ pdfZoom: 300 })
    expect(sizeStep({ ...DEFAULT_SETTINGS, pdfZoom: 150 }, true, 0)).toEqual({ pdfZoom: 100 })
  })

  it('computes the zoom attribute from the page and the box', () => {
    const page = { width: 600, height: 800 }
    const box = { width: 900, height: 800 }
    expect(zoomAttribute(DEFAULT_SETTINGS, page, box)).toBe('fit-page')
    expect(zoomAttribute({ ...DEFAULT_SETTINGS, pdfZoom: 150 }, page, box)).toBe('1.5000')
    expect(zoomAttribute({ ...DEFAULT_SETTINGS, pdfZoom: 200, pdfFit: 'width' }, page, box)).toBe('3.0000')
    expect(zoomAttribute({ ...DEFAULT_SETTINGS, pdfZoom: 200, pdfFit: 'width' }, null, box)).toBe('fit-width')
  })
})
