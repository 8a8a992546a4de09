// A book's own font sizes, made to follow the reader's font size. Books often fix their text at an
// absolute size (body { font-size: medium }, p { font-size: 12pt }), which the size set on the root
// element cannot reach. Every absolute size in a shown document's style sheets and style attributes
// becomes the same size in rem, so the reader's size on the root scales all of them alike and the book's
// proportions (headings larger than text) stay. Relative sizes (em, %, larger) already follow.

// Browsers' sizes for the keywords at a 16 px root, in rem.
const KEYWORDS: Record<string, number> = {
  'xx-small': 0.5625,
  'x-small': 0.625,
  small: 0.8125,
  medium: 1,
  large: 1.125,
  'x-large': 1.5,
  'xx-large': 2,
  'xxx-large': 3,
}

// CSS pixels per unit.
const UNITS: Record<string, number> = {
  px: 1,
  pt: 96 / 72,
  pc: 16,
  in: 96,
  cm: 96 / 2.54,
  mm: 96 / 25.4,
  q: 96 / 101.6,
}

const LENGTH = /^([+]?(?:\d+\.?\d*|\.\d+)(?:e[+-]?\d+)?)(px|pt|pc|in|cm|mm|q)$/i

/** The rem size for an absolute font size ("12pt", "medium"), or null when it is relative or unknown. */
export function remFontSize(value: string): string | null {
  const v = value.trim().toLowerCase()
  if (v in KEYWORDS) return `${KEYWORDS[v]}rem`
  const m = LENGTH.exec(v)
  if (!m) return null
  const px = Number(m[1]) * UNITS[m[2].toLowerCase()]
  if (!Number.isFinite(px)) return null
  return `${Number((px / 16).toFixed(4))}rem`
}

function rewrite(style: CSSStyleDeclaration): void {
  const value = style.getPropertyValue('font-size')
  if (!value) return
  const rem = remFontSize(value)
  if (rem) style.setProperty('font-size', rem, style.getPropertyPriority('font-size'))
}

function rewriteRules(rules: CSSRuleList, seen: Set<CSSStyleSheet>): void {
  for (const rule of Array.from(rules)) {
    const style = (rule as CSSStyleRule).style
    if (style) rewrite(style)
    const imported = (rule as CSSImportRule).styleSheet
    if (imported) rewriteSheet(imported, seen)
    const inner = (rule as CSSGroupingRule).cssRules
    if (inner) rewriteRules(inner, seen)
  }
}

function rewriteSheet(sheet: CSSStyleSheet, seen: Set<CSSStyleSheet>): void {
  if (seen.has(sheet)) return
  seen.add(sheet)
  let rules: CSSRuleList
  try {
    rules = sheet.cssRules
  } catch {
    return // a sheet from elsewhere cannot be read, nor changed
  }
  rewriteRules(rules, seen)
}

/** Makes every absolute font size of a shown book document relative to the root. */
export function scaleBookFontSizes(doc: Document): void {
  const seen = new Set<CSSStyleSheet>()
  for (const sheet of Array.from(doc.styleSheets)) rewriteSheet(sheet, seen)
  for (const el of Array.from(doc.querySelectorAll('[style]'))) {
    const style = (el as HTMLElement).style
    if (style) rewrite(style)
  }
}
