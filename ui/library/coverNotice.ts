// The library's notice about books without a cover, until the reader chooses "Don’t show again".

export const COVER_PROMPT_HIDDEN_KEY = 'tomely.coverPromptHidden'

export function coverPromptHidden(): boolean {
  try {
    return localStorage.getItem(COVER_PROMPT_HIDDEN_KEY) === '1'
  } catch {
    return false
  }
}

export function hideCoverPrompt(): void {
  try {
    localStorage.setItem(COVER_PROMPT_HIDDEN_KEY, '1')
  } catch {
    // Storage may be unavailable; the notice then stays hidden for this visit only.
  }
}

export function coverNoticeTitle(count: number): string {
  return count === 1 ? '1 book has no cover' : `${count} books have no cover`
}

export const COVER_NOTICE_TEXT = 'Choose one from your own photos, or later with a book’s ⋯ menu.'
