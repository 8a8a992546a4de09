// Words under the pointer: the text point a click or a right-click lands on, and the word around a point.
// The reading aids start from these points ("Alt+click a word", pick mode, the book's right-click menu).

export interface TextPoint {
  doc: Document
  node: Text
  offset: number
}

// Letters and digits of any script, with marks, and apostrophes or hyphens between them.
const WORD_CHAR = /[\p{L}\p{N}\p{M}]/u
const JOINER = /['’\-‐]/

function isWordChar(text: string, i: number): boolean {
  if (i < 0 || i >= text.length) return false
  if (WORD_CHAR.test(text[i])) return true
  return JOINER.test(text[i]) && WORD_CHAR.test(text[i - 1] ?? '') && WORD_CHAR.test(text[i + 1] ?? '')
}

/** Start and end (exclusive) of the word at or just before `offset` in `text`, or null between words. */
export function wordBounds(text: string, offset: number): { start: number; end: number } | null {
  let at = offset
  if (!isWordChar(text, at)) {
    if (!isWordChar(text, at - 1)) return null
    at -= 1
  }
  let start = at
  while (isWordChar(text, start - 1)) start--
  let end = at + 1
  while (isWordChar(text, end)) end++
  return { start, end }
}

/** The caret position under client point (x, y) of `doc`, in a text node. When the caret falls just after a
 * non-space character whose box holds the pointer, the point steps back onto that character, so a click on
 * the right half of a word's last letter still lands in the word. */
export function pointAt(doc: Document, x: number, y: number): TextPoint | null {
  let node: Node | null = null
  let offset = 0
  const withPosition = doc as Document & {
    caretPositionFromPoint?: (x: number, y: number) => { offsetNode: Node; offset: number } | null
  }
  if (typeof withPosition.caretPositionFromPoint === 'function') {
    const p = withPosition.caretPositionFromPoint(x, y)
    if (p) ({ offsetNode: node, offset } = p)
  } else if (typeof doc.caretRangeFromPoint === 'function') {
    const r = doc.caretRangeFromPoint(x, y)
    if (r) ({ startContainer: node, startOffset: offset } = r)
  }
  if (!node || node.nodeType !== Node.TEXT_NODE) return null
  const text = node as Text
  if (offset > 0 && !/\s/.test(text.data[offset - 1])) {
    const range = doc.createRange()
    range.setStart(text, offset - 1)
    range.setEnd(text, offset)
    for (const box of Array.from(range.getClientRects())) {
      if (x >= box.left && x <= box.right && y >= box.top && y <= box.bottom) {
        offset -= 1
        break
      }
    }
  }
  return { doc, node: text, offset }
}

/** The word at a point as a range of its document, or null when the point is between words. */
export function wordRange(point: TextPoint): Range | null {
  const bounds = wordBounds(point.node.data, point.offset)
  if (!bounds) return null
  const range = point.doc.createRange()
  range.setStart(point.node, bounds.start)
  range.setEnd(point.node, bounds.end)
  return range
}
