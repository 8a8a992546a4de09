// The page number field of the top bar: what typing keeps, and where Enter goes.

export const PAGE_FIELD_DIGITS = 6

export function filterPageInput(text: string): string {
  return text.replace(/\D+/g, '').slice(0, PAGE_FIELD_DIGITS)
}

// The page to go to on Enter, or null when the field is empty (Enter then only closes it).
export function pageFieldTarget(text: string, total: number): number | null {
  const digits = filterPageInput(text)
  if (!digits) return null
  return Math.min(Math.max(1, Number(digits)), Math.max(1, total))
}
