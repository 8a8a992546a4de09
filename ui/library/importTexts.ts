// What the library page shows about adding and sorting books, as plain functions of the core's answers.

export const BOOK_EXTENSIONS = ['epub', 'pdf', 'mobi', 'azw3', 'azw', 'fb2', 'cbz', 'txt']
export const FOLDER_DIALOG_TITLE = 'Add every book in a folder (and its subfolders)'

export type ProgressLabel = 'Copying' | 'Finding' | 'Adding' | 'Sorting'

export interface Progress {
  label: ProgressLabel
  done: number
  total: number
  current: string | null
  // Copying (browser mode sends the files to the program first): bytes sent of all bytes to send.
  sent?: number
  totalBytes?: number
}

export interface ImportNotice {
  added: number
  notes: string[]
  message?: string
}

export interface BookImportResult {
  status: 'added' | 'duplicate' | 'drm' | 'unsupported' | 'error'
  fileName: string
  title?: string
  bookId?: string
  message?: string
}

export interface FoundTitle {
  bookId: string
  fileName: string
  title: string
}

export function progressText(p: Progress): string {
  switch (p.label) {
    case 'Copying':
      return `Copying ${p.done} of ${p.total}… ${sizeText(p.sent ?? 0)} of ${sizeText(p.totalBytes ?? 0)}`
    case 'Finding':
      return 'Looking for books…'
    case 'Adding':
      return `Adding ${p.done} of ${p.total}…`
    case 'Sorting':
      return `Sorting your books… ${p.done} of ${p.total}`
  }
}

/** The bar's filled part, 0 … 1; nothing is filled while the total is unknown. */
export function progressFraction(p: Progress): number {
  if (p.label === 'Copying' && p.totalBytes) return Math.min(1, Math.max(0, (p.sent ?? 0) / p.totalBytes))
  return p.total > 0 ? Math.min(1, Math.max(0, p.done / p.total)) : 0
}

/** A file size as readers know it: "850 KB", "4.2 MB", "37 MB", "1.3 GB". */
export function sizeText(bytes: number): string {
  if (bytes < 1e6) return `${Math.round(bytes / 1e3)} KB`
  if (bytes < 1e9) return `${(bytes / 1e6).toFixed(bytes < 1e7 ? 1 : 0)} MB`
  return `${(bytes / 1e9).toFixed(1)} GB`
}

/** A file the program could not receive (browser mode); the rest of the batch goes on. */
export function notSentNote(fileName: string, message: string): string {
  return `Couldn't add "${fileName}" (${message}).`
}

/** Books dropped while another batch (or the sorting) still runs are not added; the reader is told why. */
export function busyDropNote(task: 'import' | 'sort'): string {
  return task === 'sort'
    ? "Tomelin was still sorting your books, so what you dropped wasn't added. Drop it again when that's done."
    : "Tomelin was still adding books, so what you dropped wasn't added. Drop it again when that's done."
}

/** The next progress from an event: the current file name stays until the next file starts. */
export function nextProgress(before: Progress | null, event: Progress): Progress {
  const sameBatch = before && before.label === event.label
  return { ...event, current: event.current ?? (sameBatch ? before.current : null) }
}

export function addedLine(added: number): string | null {
  if (added <= 0) return null
  return `✅ Added ${added} ${added === 1 ? 'book' : 'books'}.`
}

/** A notice without notes closes by itself; one with notes stays until it is closed. */
export function closesByItself(notice: ImportNotice): boolean {
  return notice.notes.length === 0
}

export function addedTitles(results: BookImportResult[]): FoundTitle[] {
  return results
    .filter((r) => r.status === 'added' && r.bookId)
    .map((r) => ({ bookId: r.bookId!, fileName: r.fileName, title: r.title ?? '' }))
}

export function titleCheckHeading(count: number): string {
  return count === 1 ? 'Check the title' : `Check the titles of ${count} books`
}

export function titleCheckText(count: number): string {
  return count === 1
    ? 'This is the title Tomelin found. Change it if it isn’t right.'
    : 'These are the titles Tomelin found. Change any that aren’t right.'
}

export function canSaveTitles(values: string[]): boolean {
  return values.length > 0 && values.every((v) => v.trim() !== '')
}

/** The titles to write: only those whose trimmed text differs from the title found. */
export function changedTitles(found: FoundTitle[], values: string[]): { id: string; title: string }[] {
  const out: { id: string; title: string }[] = []
  found.forEach((book, i) => {
    const title = (values[i] ?? '').trim()
    if (title !== '' && title !== book.title) out.push({ id: book.bookId, title })
  })
  return out
}

/** The text of the warning before a book is removed (this device only, until sync exists). */
export function removeBookMessage(title: string): string {
  return `Remove "${title}" from your library?\n\nYour original file is not touched. You can add the book again later.`
}

/** The cloth cover's colour for a book without a picture. */
export { clothColour } from './bookLooks'
