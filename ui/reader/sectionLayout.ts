// Virtual pages of a reflowable book: the counts of its sections as shown, their absolute starts, the page
// of an offset and the section point of an offset or a page. Built once per opening; never changed.

export const CHARS_PER_PAGE = 1500

export interface SectionLayout {
  chars: number[]
  starts: number[]
  totalChars: number
  totalPages: number
  pageStarts?: number[] // the PDF text view: the first offset of each printed page
}

export interface SectionPoint {
  index: number
  offset: number
}

export function buildLayout(chars: number[], pageStarts?: number[]): SectionLayout {
  const starts: number[] = []
  let total = 0
  for (const c of chars) {
    starts.push(total)
    total += c
  }
  const totalPages = pageStarts ? pageStarts.length : Math.max(1, Math.ceil(total / CHARS_PER_PAGE))
  return { chars: [...chars], starts, totalChars: total, totalPages, pageStarts: pageStarts && [...pageStarts] }
}

export function pageOfOffset(layout: SectionLayout, c: number): number {
  const x = Math.max(0, c)
  const ps = layout.pageStarts
  if (ps) {
    let lo = 0
    let hi = ps.length - 1
    let found = -1
    while (lo <= hi) {
      const mid = (lo + hi) >> 1
      if (ps[mid] <= x) {
        found = mid
        lo = mid + 1
      } else hi = mid - 1
    }
    return found + 1 || 1
  }
  return Math.min(Math.floor(x / CHARS_PER_PAGE) + 1, layout.totalPages)
}

export function absoluteOffset(layout: SectionLayout, index: number, k: number): number {
  if (index >= layout.chars.length) return layout.totalChars
  const count = layout.chars[index] ?? 0
  return (layout.starts[index] ?? 0) + Math.min(Math.max(0, k), count)
}

export function sectionPointOfOffset(layout: SectionLayout, c: number): SectionPoint {
  const x = Math.min(Math.max(0, Math.round(c)), Math.max(0, layout.totalChars - 1))
  for (let i = 0; i < layout.chars.length; i++) {
    const count = layout.chars[i]
    const start = layout.starts[i]
    if (count > 0 && x >= start && x < start + count) return { index: i, offset: x - start }
  }
  return { index: 0, offset: 0 }
}

// First absolute offset of page p (1-based).
export function pageStart(layout: SectionLayout, p: number): number {
  if (layout.pageStarts) return layout.pageStarts[p - 1] ?? layout.totalChars
  return (p - 1) * CHARS_PER_PAGE
}

export function clampPage(layout: { totalPages: number }, p: number): number {
  return Math.min(Math.max(1, Math.round(p)), layout.totalPages)
}

export function sectionPointOfPage(layout: SectionLayout, p: number): SectionPoint {
  return sectionPointOfOffset(layout, pageStart(layout, clampPage(layout, p)))
}

// The stored counts {"v":2,"chars":[…]}: usable only with version 2 and one entry per shown section.
export function parseSectionChars(text: string | null | undefined, sectionCount: number): number[] | null {
  if (!text) return null
  try {
    const value = JSON.parse(text)
    if (!value || value.v !== 2 || !Array.isArray(value.chars)) return null
    if (value.chars.length !== sectionCount) return null
    if (!value.chars.every((c: unknown) => typeof c === 'number' && Number.isFinite(c) && c >= 0)) return null
    return value.chars
  } catch {
    return null
  }
}

export function formatSectionChars(chars: number[]): string {
  return JSON.stringify({ v: 2, chars })
}
