// What the library page keeps on this device and hands to the core with each view: the book the focus is
// locked on, and the chapter the reader is in for each book (written by the reader).

const FOCUS_LOCK_KEY = 'tomelin.focusLock'
const CHAPTER_NOW_KEY = 'tomelin.chapterNow'

export function focusLock(): string | null {
  try {
    return localStorage.getItem(FOCUS_LOCK_KEY) || null
  } catch {
    return null
  }
}

export function setFocusLock(bookId: string | null): void {
  try {
    if (bookId) localStorage.setItem(FOCUS_LOCK_KEY, bookId)
    else localStorage.removeItem(FOCUS_LOCK_KEY)
  } catch {
    // Without storage the focus simply stays unlocked.
  }
}

// A stored value that is not a JSON object of texts reads as no chapters.
function chapters(): Record<string, string> {
  try {
    const value = JSON.parse(localStorage.getItem(CHAPTER_NOW_KEY) ?? '{}')
    if (!value || typeof value !== 'object' || Array.isArray(value)) return {}
    return Object.fromEntries(Object.entries(value).filter(([, label]) => typeof label === 'string')) as Record<string, string>
  } catch {
    return {}
  }
}

/** The page's own state for "library.view"; `chosen` is the book last chosen with "Continue reading". */
export function libraryViewArgs(chosen: string | null = null) {
  return { focusLock: focusLock() ?? undefined, chosenBookId: chosen ?? undefined, chapters: chapters() }
}
