// The texts of the shelf screens that depend on counts.

/** The question before a shelf is deleted. */
export function deleteShelfMessage(name: string, books: number): string {
  const question = `Delete the "${name}" shelf?`
  if (books === 0) return question
  const moves = books === 1 ? 'Its 1 book moves to Uncategorized.' : `Its ${books} books move to Uncategorized.`
  return `${question}\n\n${moves} No books are removed from your library.`
}

/** The question before a book is marked as finished. */
export function markFinishedMessage(title: string): string {
  return `Mark "${title}" as finished?\n\nIt moves to Finished and counts as a finished book in your stats.`
}
