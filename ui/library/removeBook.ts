// Removing a book from the library, from the library's book menu or from the reader's error screen: the
// warning first, then the core removes the row and the stored copy.
import { invokeHost } from '../bridge/host'
import { removeBookMessage } from './importTexts'

/** Answers whether the book was removed; a failure rejects with the host's text. */
export async function confirmAndRemoveBook(book: { id: string; title: string }): Promise<boolean> {
  const remove = await invokeHost<boolean>('plugin:dialog|ask', {
    title: 'Remove book',
    kind: 'warning',
    okLabel: 'Remove',
    cancelLabel: 'Keep',
    message: removeBookMessage(book.title),
  })
  if (!remove) return false
  await invokeHost('library.remove', { id: book.id })
  return true
}
