// The notepad's small rules: the word count and the "+ Page <n>" insertion. No DOM here.

export function wordCount(text: string): string {
  const n = text.split(/\s+/).filter(Boolean).length
  return `${n} ${n === 1 ? 'word' : 'words'}`
}

// Replaces the selection [from, to) with "Page <n>: ", on a new line unless the text before it is empty or
// ends with a line break. Answers the new text and where the cursor goes.
export function insertPage(text: string, from: number, to: number, page: number): { text: string; cursor: number } {
  const before = text.slice(0, from)
  const inserted = (before === '' || before.endsWith('\n') ? '' : '\n') + `Page ${page}: `
  return { text: before + inserted + text.slice(to), cursor: from + inserted.length }
}
