// What one stroke of the highlighter does to a book's highlights: a same-colour stroke over a highlighted
// passage erases it, overlapping or touching highlights of one colour merge, and a stroke cuts through
// older highlights of other colours. Also the undo stack of those changes. Pure: no DOM, no storage.

import { type Anchor, formatAnchor, groupKey, parseAnchor } from '../anchors'

export interface HighlightRow {
  id: string
  book_id?: string
  anchor: string
  color: string
  text: string
  page: number
  sort_key: number
  created_at?: string
  updated_at?: string
}

// What the reader selected, as the highlight layer reports it.
export interface HighlightSelection {
  anchor: string
  text: string
  page: number
  sortKey: number
  rect: { left: number; top: number; width: number; height: number }
}

export type Step =
  | { op: 'create'; anchor: string; color: string; text: string; page: number; sortKey: number }
  | { op: 'reshape'; id: string; anchor: string; text: string; page: number; sortKey: number }
  | { op: 'recolor'; id: string; color: string }
  | { op: 'delete'; id: string }
  | { op: 'restore'; id: string; anchor: string; color: string; text: string; page: number; sortKey: number }

// A piece of a highlight over other offsets: its anchor, text, page and sort key.
export interface Described {
  anchor: string
  text: string | null
  page: number
  sortKey: number
}
export type Describe = (anchor: Anchor) => Described

// Leftovers of an erased highlight this long or shorter are dropped.
const ERASE_SLACK = 2

export interface Plan {
  steps: Step[]
  // The rows the change touches as they were before it, in the order of the steps; null for a creation.
  before: (HighlightRow | null)[]
}

interface Candidate {
  row: HighlightRow
  anchor: Anchor
}

function withOffsets(a: Anchor, start: number, end: number): Anchor {
  return { ...a, start, end }
}

// The steps that highlight the selection in colour c, given the loaded list.
export function planHighlight(sel: HighlightSelection, list: HighlightRow[], color: string, describe: Describe): Plan | null {
  const a = parseAnchor(sel.anchor)
  if (!a) return null
  const key = groupKey(a)
  const candidates: Candidate[] = []
  for (const row of list) {
    const b = parseAnchor(row.anchor)
    if (b && groupKey(b) === key) candidates.push({ row, anchor: b })
  }
  const deletes: HighlightRow[] = []
  const reshapes: { row: HighlightRow; anchor: Anchor }[] = []
  const creates: { anchor: Anchor; color: string; fallback: string; own?: HighlightSelection }[] = []
  const s = a.start
  const e = a.end

  // Keeps the parts of a highlight outside [from, to): both → reshape to the left, create the right.
  const cut = (c: Candidate, from: number, to: number, keep: (length: number) => boolean) => {
    const left = from - c.anchor.start
    const right = c.anchor.end - to
    const keepLeft = keep(left)
    const keepRight = keep(right)
    if (keepLeft) reshapes.push({ row: c.row, anchor: withOffsets(c.anchor, c.anchor.start, from) })
    if (keepRight) {
      const piece = withOffsets(c.anchor, to, c.anchor.end)
      if (keepLeft) creates.push({ anchor: piece, color: c.row.color, fallback: '' })
      else reshapes.push({ row: c.row, anchor: piece })
    }
    if (!keepLeft && !keepRight) deletes.push(c.row)
  }

  const same = candidates.filter((c) => c.row.color === color && c.anchor.end > s && c.anchor.start < e)
  if (same.length && coveredBut(same, s, e) <= ERASE_SLACK) {
    for (const c of same) cut(c, s, e, (length) => length > ERASE_SLACK)
  } else {
    let from = s
    let to = e
    const absorbed = new Set<Candidate>()
    for (let grew = true; grew; ) {
      grew = false
      for (const c of candidates) {
        if (absorbed.has(c) || c.row.color !== color || c.anchor.start > to || c.anchor.end < from) continue
        absorbed.add(c)
        from = Math.min(from, c.anchor.start)
        to = Math.max(to, c.anchor.end)
        grew = true
      }
    }
    for (const c of absorbed) deletes.push(c.row)
    for (const c of candidates) {
      if (c.row.color === color || c.anchor.end <= from || c.anchor.start >= to) continue
      cut(c, from, to, (length) => length > 0)
    }
    const grown = from !== s || to !== e
    creates.push({ anchor: withOffsets(a, from, to), color, fallback: sel.text, own: grown ? undefined : sel })
  }

  const steps: Step[] = []
  const before: (HighlightRow | null)[] = []
  for (const row of deletes) {
    steps.push({ op: 'delete', id: row.id })
    before.push(row)
  }
  for (const { row, anchor } of reshapes) {
    const d = describe(anchor)
    steps.push({ op: 'reshape', id: row.id, anchor: d.anchor, text: d.text ?? row.text, page: d.page, sortKey: d.sortKey })
    before.push(row)
  }
  for (const c of creates) {
    if (c.own) {
      steps.push({ op: 'create', anchor: c.own.anchor, color: c.color, text: c.own.text, page: c.own.page, sortKey: c.own.sortKey })
    } else {
      const d = describe(c.anchor)
      steps.push({ op: 'create', anchor: d.anchor, color: c.color, text: d.text ?? c.fallback, page: d.page, sortKey: d.sortKey })
    }
    before.push(null)
  }
  return { steps, before }
}

// How many characters of [s, e) the highlights leave uncovered.
function coveredBut(list: Candidate[], s: number, e: number): number {
  const parts = list
    .map((c) => [Math.max(s, c.anchor.start), Math.min(e, c.anchor.end)] as const)
    .sort((x, y) => x[0] - y[0])
  let uncovered = 0
  let at = s
  for (const [from, to] of parts) {
    if (from > at) uncovered += from - at
    at = Math.max(at, to)
  }
  return uncovered + Math.max(0, e - at)
}

// The default description of a piece: the same kind, tag and page as its anchor, over its own offsets.
export function describeWith(page: (a: Anchor) => number, sortKey: (a: Anchor) => number, text: (a: Anchor) => string | null): Describe {
  return (a) => ({ anchor: formatAnchor(a), text: text(a), page: page(a), sortKey: sortKey(a) })
}

// One undo group: for each highlight a change touched, its id and its row before (null: it was created).
export interface UndoEntry {
  id: string
  before: HighlightRow | null
}

export const UNDO_LIMIT = 50

export class UndoStack {
  private groups: UndoEntry[][] = []

  push(group: UndoEntry[]) {
    if (!group.length) return
    this.groups.push(group)
    if (this.groups.length > UNDO_LIMIT) this.groups.shift()
  }

  pop(): UndoEntry[] | null {
    return this.groups.pop() ?? null
  }

  clear() {
    this.groups = []
  }

  get size() {
    return this.groups.length
  }
}

// The undo group of a planned change once written: created rows get the ids the store gave them.
export function undoGroup(plan: Plan, createdIds: string[]): UndoEntry[] {
  const group: UndoEntry[] = []
  let created = 0
  plan.steps.forEach((step, i) => {
    const before = plan.before[i]
    if (step.op === 'create') {
      const id = createdIds[created++]
      if (id) group.push({ id, before: null })
    } else if (before) group.push({ id: before.id, before })
  })
  return group
}

// The steps that undo a group: entries in reverse order, each row restored or a created one deleted.
export function undoSteps(group: UndoEntry[]): Step[] {
  return [...group].reverse().map((entry) =>
    entry.before
      ? {
          op: 'restore' as const,
          id: entry.id,
          anchor: entry.before.anchor,
          color: entry.before.color,
          text: entry.before.text,
          page: entry.before.page,
          sortKey: entry.before.sort_key,
        }
      : { op: 'delete' as const, id: entry.id },
  )
}
