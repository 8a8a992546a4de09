import { describe, expect, it } from 'vitest'
import { anchorSortKey, formatAnchor } from '../anchors'
import { describeWith, type HighlightRow, planHighlight, type Step, UNDO_LIMIT, undoGroup, UndoStack, undoSteps } from './highlightPlan'

// The book's rows as the store keeps them, with deleted rows kept for undo.
class Store {
  rows = new Map<string, HighlightRow & { deleted: boolean }>()
  next = 1
  apply(steps: Step[]): string[] {
    const created: string[] = []
    for (const s of steps) {
      if (s.op === 'create') {
        const id = `n${this.next++}`
        this.rows.set(id, { id, anchor: s.anchor, color: s.color, text: s.text, page: s.page, sort_key: s.sortKey, deleted: false })
        created.push(id)
      } else {
        const row = this.rows.get(s.id)!
        if (s.op === 'delete') row.deleted = true
        else if (s.op === 'recolor') row.color = s.color
        else if (s.op === 'reshape') Object.assign(row, { anchor: s.anchor, text: s.text, page: s.page, sort_key: s.sortKey })
        else Object.assign(row, { anchor: s.anchor, color: s.color, text: s.text, page: s.page, sort_key: s.sortKey, deleted: false })
      }
    }
    return created
  }
  list(): HighlightRow[] {
    return [...this.rows.values()].filter((r) => !r.deleted).map(({ deleted: _, ...r }) => r)
  }
  shape(): string[] {
    return this.list()
      .map((r) => `${r.color} ${r.anchor.slice(6)}`)
      .sort()
  }
}

const describe1 = describeWith(
  (a) => 1 + Math.floor(a.start / 1500),
  anchorSortKey,
  (a) => `text ${a.start}-${a.end}`,
)

function selection(start: number, end: number) {
  return { anchor: `flow2:o${start}-${end}`, text: 'selected', page: 1, sortKey: start, rect: { left: 0, top: 0, width: 1, height: 1 } }
}

function bookWith(rows: [string, number, number][]): Store {
  const store = new Store()
  for (const [color, start, end] of rows)
    store.apply([{ op: 'create', anchor: `flow2:o${start}-${end}`, color, text: 'old', page: 1, sortKey: start }])
  return store
}

describe('a stroke of the highlighter', () => {
  const cases: { what: string; before: [string, number, number][]; stroke: [string, number, number]; after: string[] }[] = [
    { what: 'merges with an overlapping highlight of its colour', before: [['yellow', 150, 300]], stroke: ['yellow', 100, 200], after: ['yellow o100-300'] },
    { what: 'merges with highlights it only touches', before: [['yellow', 50, 100], ['yellow', 200, 250]], stroke: ['yellow', 100, 200], after: ['yellow o50-250'] },
    { what: 'merges a chain reached through the first merge', before: [['yellow', 90, 120], ['yellow', 120, 400]], stroke: ['yellow', 80, 95], after: ['yellow o80-400'] },
    { what: 'erases the middle of a highlight of its colour', before: [['yellow', 50, 400]], stroke: ['yellow', 100, 200], after: ['yellow o200-400', 'yellow o50-100'] },
    { what: 'deletes a highlight when both leftovers are 2 characters or less', before: [['yellow', 99, 102]], stroke: ['yellow', 100, 102], after: [] },
    { what: 'erases when the stroke is covered but for 2 characters', before: [['yellow', 0, 100], ['yellow', 102, 300]], stroke: ['yellow', 50, 150], after: ['yellow o0-50', 'yellow o150-300'] },
    { what: 'merges when more than 2 characters are bare', before: [['yellow', 0, 100], ['yellow', 103, 300]], stroke: ['yellow', 50, 150], after: ['yellow o0-300'] },
    { what: 'cuts through another colour at its end', before: [['yellow', 150, 300]], stroke: ['green', 100, 200], after: ['green o100-200', 'yellow o200-300'] },
    { what: 'cuts another colour in two', before: [['yellow', 0, 300]], stroke: ['green', 100, 200], after: ['green o100-200', 'yellow o0-100', 'yellow o200-300'] },
    { what: 'replaces another colour it covers', before: [['yellow', 120, 180]], stroke: ['green', 100, 200], after: ['green o100-200'] },
    { what: 'merges in its colour and cuts the others by the merged range', before: [['green', 150, 250], ['yellow', 240, 400]], stroke: ['green', 100, 200], after: ['green o100-250', 'yellow o250-400'] },
    { what: 'leaves a neighbour of another colour alone', before: [['yellow', 200, 300]], stroke: ['green', 100, 200], after: ['green o100-200', 'yellow o200-300'] },
    { what: 'adds a new highlight on bare text', before: [], stroke: ['red', 10, 20], after: ['red o10-20'] },
  ]
  for (const c of cases) {
    it(`${c.what}, and one undo restores the rows exactly`, () => {
      const store = bookWith(c.before)
      const rowsBefore = JSON.stringify(store.list())
      const [color, start, end] = c.stroke
      const plan = planHighlight(selection(start, end), store.list(), color, describe1)!
      const created = store.apply(plan.steps)
      expect(store.shape()).toEqual([...c.after].sort())
      store.apply(undoSteps(undoGroup(plan, created)))
      expect(JSON.stringify(store.list())).toBe(rowsBefore)
    })
  }

  it('keeps the selection itself when the new highlight did not grow, and describes it when it did', () => {
    const alone = planHighlight(selection(10, 20), [], 'red', describe1)!
    expect(alone.steps).toEqual([{ op: 'create', anchor: 'flow2:o10-20', color: 'red', text: 'selected', page: 1, sortKey: 10 }])
    const grown = planHighlight(selection(1600, 1700), bookWith([['red', 1650, 1800]]).list(), 'red', describe1)!
    expect(grown.steps.at(-1)).toEqual({ op: 'create', anchor: 'flow2:o1600-1800', color: 'red', text: 'text 1600-1800', page: 2, sortKey: 1600 })
  })

  it('only touches highlights of the same group', () => {
    const store = bookWith([['yellow', 150, 300]])
    store.apply([{ op: 'create', anchor: 'chap2:p3:100-200', color: 'yellow', text: 'pdf', page: 4, sortKey: 3_000_100 }])
    const plan = planHighlight({ ...selection(100, 200), anchor: 'chap2:p4:100-200' }, store.list(), 'yellow', describe1)!
    expect(plan.steps).toHaveLength(1)
    expect(formatAnchor({ kind: 'pdf', tag: 'chap2:', page: 4, start: 100, end: 200 })).toBe(plan.steps[0].op === 'create' && plan.steps[0].anchor)
  })

  it('refuses a selection without an anchor', () => {
    expect(planHighlight({ ...selection(1, 2), anchor: 'nowhere' }, [], 'red', describe1)).toBeNull()
  })
})

describe('the undo stack', () => {
  it('keeps the last 50 changes: the 51st pushes the oldest out', () => {
    const stack = new UndoStack()
    for (let i = 0; i <= UNDO_LIMIT; i++) stack.push([{ id: `h${i}`, before: null }])
    expect(stack.size).toBe(UNDO_LIMIT)
    let last: string | undefined
    for (let group = stack.pop(); group; group = stack.pop()) last = group[0].id
    expect(last).toBe('h1')
  })

  it('undoes a recolour and a deletion by restoring the row', () => {
    const row: HighlightRow = { id: 'a', anchor: 'flow2:o1-5', color: 'red', text: 't', page: 1, sort_key: 1 }
    expect(undoSteps([{ id: 'a', before: row }, { id: 'n1', before: null }])).toEqual([
      { op: 'delete', id: 'n1' },
      { op: 'restore', id: 'a', anchor: 'flow2:o1-5', color: 'red', text: 't', page: 1, sortKey: 1 },
    ])
  })
})
