// The reader's display record shared by every book: defaults and limits, the text column width, the
// style sheet and renderer attributes for reflowable books, the tint and zoom fit for fixed layout, and
// the size keys.

export interface ReaderSettings {
  fontSize: number
  fontFamily: 'publisher' | 'serif' | 'sans' | 'mono'
  lineHeight: number
  margin: 'small' | 'medium' | 'large'
  textWidth: 'narrow' | 'comfortable' | 'wide' | 'full'
  pdfView: 'page' | 'text'
  pdfFit: 'page' | 'width'
  pdfZoom: number
  pageTurn: 'curl' | 'slide'
  pageTurnSound: boolean
  pageColor: 'app' | 'white' | 'paper' | 'dark'
}

// Field order is the stored order.
export const DEFAULT_SETTINGS: ReaderSettings = {
  fontSize: 110,
  fontFamily: 'serif',
  lineHeight: 1.6,
  margin: 'medium',
  textWidth: 'comfortable',
  pdfView: 'page',
  pdfFit: 'page',
  pdfZoom: 100,
  pageTurn: 'curl',
  pageTurnSound: true,
  pageColor: 'app',
}

export const LOCAL_SETTINGS_KEY = 'leafnest.readerSettings'
export const SETTINGS_KEY = 'reader_settings'

const CHOICES: { [K in keyof ReaderSettings]?: readonly string[] } = {
  fontFamily: ['publisher', 'serif', 'sans', 'mono'],
  margin: ['small', 'medium', 'large'],
  textWidth: ['narrow', 'comfortable', 'wide', 'full'],
  pdfView: ['page', 'text'],
  pdfFit: ['page', 'width'],
  pageTurn: ['curl', 'slide'],
  pageColor: ['app', 'white', 'paper', 'dark'],
}

const RANGES = {
  fontSize: { min: 70, max: 220, step: 10 },
  lineHeight: { min: 1.2, max: 2.2, step: 0.1 },
  pdfZoom: { min: 50, max: 300, step: 10 },
} as const

function snap(value: number, { min, max, step }: { min: number; max: number; step: number }): number {
  const clamped = Math.min(max, Math.max(min, value))
  const steps = Math.round((clamped - min) / step)
  return Number((min + steps * step).toFixed(2))
}

// A stored or partial record over the defaults; unknown or out-of-range values fall back or are clamped.
export function readSettings(value: unknown, base: ReaderSettings = DEFAULT_SETTINGS): ReaderSettings {
  const out: ReaderSettings = { ...base }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return out
  const v = value as Record<string, unknown>
  for (const [key, choices] of Object.entries(CHOICES)) {
    if (typeof v[key] === 'string' && choices!.includes(v[key] as string))
      (out as unknown as Record<string, unknown>)[key] = v[key]
  }
  for (const [key, range] of Object.entries(RANGES)) {
    if (typeof v[key] === 'number' && Number.isFinite(v[key]))
      (out as unknown as Record<string, unknown>)[key] = snap(v[key] as number, range)
  }
  if (typeof v.pageTurnSound === 'boolean') out.pageTurnSound = v.pageTurnSound
  return out
}

export function parseSettingsText(text: string | null | undefined, base = DEFAULT_SETTINGS): ReaderSettings {
  if (!text) return { ...base }
  try {
    return readSettings(JSON.parse(text), base)
  } catch {
    return { ...base }
  }
}

export function serialiseSettings(s: ReaderSettings): string {
  const ordered: Record<string, unknown> = {}
  for (const key of Object.keys(DEFAULT_SETTINGS) as (keyof ReaderSettings)[]) ordered[key] = s[key]
  return JSON.stringify(ordered)
}

export const FONT_FAMILIES = {
  publisher: { label: 'Book default', fonts: '' },
  serif: { label: 'Serif', fonts: 'Georgia, "Iowan Old Style", "Palatino Linotype", "Times New Roman", serif' },
  sans: {
    label: 'Sans-serif',
    fonts: 'system-ui, -apple-system, "Segoe UI", Roboto, Helvetica, Arial, sans-serif',
  },
  mono: { label: 'Monospace', fonts: 'ui-monospace, "Cascadia Mono", Consolas, monospace' },
} as const

export const MARGINS = {
  small: { gap: '3%', widest: 960 },
  medium: { gap: '7%', widest: 740 },
  large: { gap: '14%', widest: 580 },
} as const

export const TEXT_WIDTHS = {
  narrow: { label: 'Narrow', chars: 60 },
  comfortable: { label: 'Comfortable', chars: 72 },
  wide: { label: 'Wide', chars: 88 },
  full: { label: 'Full', chars: 0 },
} as const

export interface Palette {
  label: string
  background: string
  text: string
  link: string
  dark: boolean
}

const APP_LIGHT: Palette = { label: 'Match app', background: '#fafaf9', text: '#1c1917', link: '#0369a1', dark: false }
const APP_DARK: Palette = { label: 'Match app', background: '#0c0a09', text: '#e7e5e4', link: '#7dd3fc', dark: true }
export const PAGE_COLORS = {
  white: { label: 'White', background: '#ffffff', text: '#111111', link: '#0369a1', dark: false },
  paper: { label: 'Warm paper', background: '#f5ecd9', text: '#3a2e22', link: '#8a4b14', dark: false },
  dark: { label: 'Dark', background: '#0c0a09', text: '#e7e5e4', link: '#7dd3fc', dark: true },
} as const

export function palette(pageColor: ReaderSettings['pageColor'], appDark: boolean): Palette {
  if (pageColor === 'app' || !(pageColor in PAGE_COLORS)) return appDark ? APP_DARK : APP_LIGHT
  return PAGE_COLORS[pageColor as keyof typeof PAGE_COLORS]
}

// A filter on the whole view for fixed-layout pages, which are pictures.
export function tint(pageColor: ReaderSettings['pageColor']): string {
  if (pageColor === 'paper') return 'sepia(0.32) saturate(1.15) brightness(0.98)'
  if (pageColor === 'dark') return 'invert(0.92) hue-rotate(180deg)'
  return 'none'
}

export function columnWidth(s: ReaderSettings): number {
  const widest = (MARGINS[s.margin] ?? MARGINS.medium).widest
  const width = TEXT_WIDTHS[s.textWidth]
  if (!width || !width.chars) return widest
  return Math.min(Math.round(width.chars * 0.5 * 16 * (s.fontSize / 100)), widest)
}

export function rendererAttributes(s: ReaderSettings): Record<string, string> {
  return {
    flow: 'paginated',
    animated: '',
    gap: (MARGINS[s.margin] ?? MARGINS.medium).gap,
    'max-inline-size': `${columnWidth(s)}px`,
    margin: '48px',
    'max-column-count': '1',
  }
}

export const SELECTION_COLOR = 'rgba(250, 204, 21, 0.45)'

// The book's own absolute font sizes are made relative to the root when a document is shown
// (bookStyles.ts), so the size here scales all of them. The engine paints the page around the text column
// with --theme-bg-color, read again whenever the sheet changes.
export function styleSheet(s: ReaderSettings, appDark: boolean, selection = SELECTION_COLOR): string {
  const p = palette(s.pageColor, appDark)
  const fonts = s.fontFamily === 'publisher' ? '' : FONT_FAMILIES[s.fontFamily]?.fonts ?? ''
  const family = fonts ? `font-family: ${fonts} !important;` : ''
  return `
html {
  color-scheme: ${p.dark ? 'dark' : 'light'};
  color: ${p.text} !important;
  background-color: ${p.background} !important;
  --theme-bg-color: ${p.background};
  font-size: ${s.fontSize}% !important;
}
body {
  color: ${p.text} !important;
  background: transparent !important;
  ${family}
}
p, li, blockquote, dd, div, span {
  color: ${p.text} !important;
  line-height: ${s.lineHeight} !important;
  ${family}
}
h1, h2, h3, h4, h5, h6 { color: ${p.text} !important; }
a:any-link { color: ${p.link} !important; }
img, svg, video { max-width: 100% !important; height: auto; }
*, *::before, *::after {
  break-before: auto !important;
  break-after: auto !important;
  break-inside: auto !important;
  page-break-before: auto !important;
  page-break-after: auto !important;
  page-break-inside: auto !important;
}
img, svg { break-inside: avoid !important; }
::selection { background: ${selection}; }
`
}

export function zoomFit(s: ReaderSettings): 'fit-width' | 'fit-page' {
  return s.pdfFit === 'width' ? 'fit-width' : 'fit-page'
}

// The renderer's zoom attribute for a fixed-layout page of the given size in a box of the given size.
export function zoomAttribute(
  s: ReaderSettings,
  page: { width: number; height: number } | null,
  box: { width: number; height: number },
): string {
  const fit = zoomFit(s)
  const factor = s.pdfZoom / 100
  if (Math.abs(factor - 1) < 0.001) return fit
  if (!page || !page.width || !page.height || box.width <= 0 || box.height <= 0) return fit
  const base = fit === 'fit-width' ? box.width / page.width : Math.min(box.width / page.width, box.height / page.height)
  return (base * factor).toFixed(4)
}

// Ctrl with + / - / 0 (or the wheel): zoom on fixed layout, font size otherwise.
export function sizeStep(s: ReaderSettings, fixedLayout: boolean, step: 1 | -1 | 0): Partial<ReaderSettings> {
  if (fixedLayout) {
    return { pdfZoom: step === 0 ? 100 : Math.min(300, Math.max(50, s.pdfZoom + 10 * step)) }
  }
  return { fontSize: step === 0 ? 110 : Math.min(220, Math.max(70, s.fontSize + 10 * step)) }
}

export function resetReflowable(s: ReaderSettings): ReaderSettings {
  return { ...DEFAULT_SETTINGS, pdfView: s.pdfView, pdfFit: s.pdfFit, pdfZoom: s.pdfZoom }
}
