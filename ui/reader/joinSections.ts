// Chapter joining: runs of consecutive chapter files are shown as one document (a flow) of at most
// 1,500,000 bytes, so a book opens as a few large documents and pages turn without reloading frames.
// Each member's place in the flow is marked with data-ln-section = its original section index.

import { type BookDocument, type Resolved, type Section, isFixedLayoutBook } from './bookDocument'
import { countDocument } from './counting'

export const FLOW_BYTES = 1_500_000
export const CHAPTERS_UNREADABLE = 'Could not read this book’s chapters'

// Greedy groups over sizes in order: a group is closed before a member that would take it past the limit.
export function groupBySize(sizes: number[], limit = FLOW_BYTES): number[][] {
  const groups: number[][] = []
  let current: number[] = []
  let size = 0
  sizes.forEach((s, i) => {
    const n = s || 0
    if (current.length && size + n > limit) {
      groups.push(current)
      current = []
      size = 0
    }
    current.push(i)
    size += n
  })
  if (current.length) groups.push(current)
  return groups
}

const XML_TYPES = ['application/xhtml+xml', 'text/xml', 'application/xml', 'image/svg+xml']
const XHTML = 'http://www.w3.org/1999/xhtml'

function parseMember(text: string, blobType: string): { doc: Document; type: string } {
  let type = blobType.split(';')[0].trim() || 'application/xhtml+xml'
  const parser = new DOMParser()
  if (XML_TYPES.includes(type)) {
    const doc = parser.parseFromString(text, type as DOMParserSupportedType)
    if (!doc.querySelector('parsererror') && doc.documentElement?.namespaceURI) return { doc, type }
    type = 'text/html'
  } else type = 'text/html'
  return { doc: parser.parseFromString(text, 'text/html'), type }
}

function headKey(el: Element): string {
  const name = el.localName.toLowerCase()
  return [name, el.getAttribute('href') ?? '', name === 'style' ? el.textContent ?? '' : ''].join('|')
}

// Book documents never run their own code: scripts, inline handlers and javascript: links are dropped.
export function removeScripts(doc: Document): void {
  for (const el of Array.from(doc.getElementsByTagName('script'))) el.remove()
  for (const el of Array.from(doc.querySelectorAll('*'))) {
    for (const attr of Array.from(el.attributes)) {
      const name = attr.name.toLowerCase()
      if (name.startsWith('on')) el.removeAttribute(attr.name)
      else if ((name === 'href' || name.endsWith(':href') || name === 'src') && /^\s*javascript:/i.test(attr.value))
        el.removeAttribute(attr.name)
    }
  }
}

interface Member {
  section: Section
  index: number
}

function bodyOf(doc: Document): Element | null {
  return doc.body ?? doc.getElementsByTagNameNS(XHTML, 'body')[0] ?? doc.getElementsByTagName('body')[0] ?? null
}

function headOf(doc: Document): Element | null {
  return doc.head ?? doc.getElementsByTagNameNS(XHTML, 'head')[0] ?? doc.getElementsByTagName('head')[0] ?? null
}

type Part = { doc: Document; index: number }

// The places where later members go: the base document's body and its head, with the keys of what the
// head already holds.
interface Base {
  doc: Document
  ns: string
  body: Element
  head: Element
  keys: Set<string>
}

function baseOf(doc: Document): Base | null {
  const ns = doc.documentElement?.namespaceURI || XHTML
  const body = bodyOf(doc)
  if (!body) return null
  let head = headOf(doc)
  if (!head) {
    head = doc.createElementNS(ns, 'head')
    doc.documentElement.insertBefore(head, body)
  }
  return { doc, ns, body, head, keys: new Set(Array.from(head.children, headKey)) }
}

// A member's place in the flow: a marker carrying its section index, and its body's content, before `ref`
// (at the end without one). The first member's own body is turned in place.
function place(base: Base, body: Element, index: number, isFirst: boolean, ref: Node | null = null) {
  const { doc, ns } = base
  if (body.hasAttribute('class') || body.hasAttribute('style')) {
    const div = doc.createElementNS(ns, 'div')
    div.setAttribute('data-ln-section', String(index))
    for (const a of ['class', 'style']) {
      const v = body.getAttribute(a)
      if (v != null) div.setAttribute(a, v)
    }
    const children = Array.from(body.childNodes)
    for (const child of children) div.appendChild(doc.importNode(child, true))
    if (isFirst) {
      for (const child of Array.from(base.body.childNodes)) child.remove()
      for (const a of ['class', 'style']) base.body.removeAttribute(a)
    }
    base.body.insertBefore(div, ref)
    return
  }
  const span = doc.createElementNS(ns, 'span')
  span.setAttribute('data-ln-section', String(index))
  if (isFirst) {
    base.body.insertBefore(span, base.body.firstChild)
    return
  }
  base.body.insertBefore(span, ref)
  for (const child of Array.from(body.childNodes)) base.body.insertBefore(doc.importNode(child, true), ref)
}

// A later member's style sheets join the base head unless the same one is already there.
function addStyles(base: Base, doc: Document) {
  const head = headOf(doc)
  if (!head) return
  for (const el of Array.from(head.children)) {
    const name = el.localName.toLowerCase()
    const isSheet = name === 'link' && /stylesheet/i.test(el.getAttribute('rel') ?? '')
    if (name !== 'style' && !isSheet) continue
    const key = headKey(el)
    if (base.keys.has(key)) continue
    base.keys.add(key)
    base.head.appendChild(base.doc.importNode(el, true))
  }
}

function addParts(base: Base, parts: Part[], ref: Node | null, clean = true) {
  for (const part of parts) {
    const body = bodyOf(part.doc)
    if (!body) continue
    if (clean) removeScripts(part.doc)
    addStyles(base, part.doc)
    place(base, body, part.index, false, ref)
  }
}

export function mergeDocuments(parts: Part[]): Document | null {
  const [first, ...rest] = parts
  if (!first) return null
  const base = baseOf(first.doc)
  if (!base) return null
  place(base, base.body, first.index, true)
  addParts(base, rest, null, false)
  removeScripts(base.doc)
  return base.doc
}

function serialise(doc: Document, type: string): string {
  if (type === 'text/html') return '<!DOCTYPE html>' + doc.documentElement.outerHTML
  return new XMLSerializer().serializeToString(doc)
}

// Links inside a member are relative to its own file; in a flow they are made relative to the book, so
// that the joined book's resolveHref can still find their targets.
function rewriteLinks(doc: Document, section: Section): void {
  const resolve = section.resolveHref as ((href: string) => string | null) | undefined
  if (typeof resolve !== 'function') return
  for (const a of Array.from(doc.querySelectorAll('a[href]'))) {
    const href = a.getAttribute('href') ?? ''
    if (!href || /^\w+:/.test(href)) continue
    try {
      const resolved = resolve.call(section, href)
      if (resolved) a.setAttribute('href', resolved)
    } catch {
      // a link that cannot be resolved stays as written
    }
  }
}

async function readMember(m: Member): Promise<{ part: Part; type: string } | null> {
  const loaded = await m.section.load!()
  const url = typeof loaded === 'string' ? loaded : loaded?.src
  if (!url) return null
  const blob = await (await fetch(url)).blob()
  const parsed = parseMember(await blob.text(), blob.type)
  rewriteLinks(parsed.doc, m.section)
  return { part: { doc: parsed.doc, index: m.index }, type: parsed.type }
}

async function readMembers(members: Member[]): Promise<{ parts: Part[]; type: string }> {
  // The members are unpacked side by side; each is parsed as soon as its text is there, in order.
  const read = members.map((m) => readMember(m))
  const parts: Part[] = []
  let type = ''
  for (const r of read) {
    const member = await r
    if (!member) continue
    type ||= member.type
    parts.push(member.part)
  }
  return { parts, type }
}

// A flow can be shown in two steps, so that a screen appears before the whole flow is laid out: with
// `aim` set, the next load holds the members up to the one with that counted offset of the flow (with
// `shownBefore` 0: nothing before them is missing); `fill` then adds every later member to the shown document,
// which ends as the whole flow would (an empty marker at the end keeps the place for the later members).
export interface Flow extends Section {
  members: number[]
  aim: number | null
  shownBefore: number | null
  fill: (doc: Document) => Promise<boolean>
}

export function isFlow(section: Section | undefined): section is Flow {
  return !!section && typeof (section as Flow).fill === 'function'
}

const END_MARK = 'data-ln-end'

function makeFlow(members: Member[], groupNumber: number): Flow {
  let url: string | null = null
  let loading: Promise<string> | null = null
  // The members around the one shown first, until they are added to the shown document.
  let pending: { before: Part[]; focus: number; generation: number } | null = null
  let generation = 0
  const unloadMembers = () => {
    for (const m of members) m.section.unload?.()
  }
  const build = async () => {
    const { parts, type } = await readMembers(members)
    const doc = mergeDocuments(parts)
    if (!doc) throw new Error(CHAPTERS_UNREADABLE)
    return { doc, type }
  }
  // The members up to the first one whose counted text reaches past `aim`. The members before it stay in
  // the shown document: screens are cut from the start of the flow, so a flow that began at the aimed
  // member would cut its screens elsewhere, and the page on screen would move once the rest is added.
  const buildFrom = async (aim: number) => {
    const before: Part[] = []
    let counted = 0
    for (let i = 0; i < members.length; i++) {
      const member = await readMember(members[i])
      if (!member) continue
      const n = countDocument(member.part.doc)
      if (counted + n > aim || i === members.length - 1) {
        const doc = mergeDocuments([...before, member.part])
        if (!doc) break
        const end = doc.createElementNS(doc.documentElement?.namespaceURI || XHTML, 'span')
        end.setAttribute(END_MARK, '')
        bodyOf(doc)!.appendChild(end)
        flow.shownBefore = 0
        pending = { before: [], focus: i, generation }
        return { doc, type: member.type }
      }
      counted += n
      before.push(member.part)
    }
    return build()
  }
  const flow: Flow = {
    id: `flow-${groupNumber}`,
    size: members.reduce((sum, m) => sum + (m.section.size || 0), 0),
    linear: 'yes',
    members: members.map((m) => m.index),
    aim: null,
    shownBefore: null,
    load: () => {
      const aim = flow.aim
      flow.aim = null
      if (url) return url
      loading ??= (aim != null && members.length > 1 ? buildFrom(aim) : build()).then(({ doc, type }) => {
        url = URL.createObjectURL(new Blob([serialise(doc, type)], { type }))
        return url
      })
      return loading.finally(() => {
        loading = null
      })
    },
    unload: () => {
      if (url) URL.revokeObjectURL(url)
      url = null
      pending = null
      flow.shownBefore = null
      generation++
      unloadMembers()
    },
    // Adds the members not yet shown to the shown document; false when it is no longer shown.
    fill: async (doc: Document) => {
      const shown = pending
      if (!shown) return false
      const after: Part[] = []
      for (const r of members.slice(shown.focus + 1).map((m) => readMember(m))) {
        const member = await r
        if (member) after.push(member.part)
      }
      if (shown !== pending || shown.generation !== generation || !doc.defaultView) return false
      const base = baseOf(doc)
      const first = base?.body.querySelector(`[data-ln-section="${members[shown.focus].index}"]`)
      if (!base || !first) return false
      addParts(base, shown.before, first)
      addParts(base, after, base.body.querySelector(`[${END_MARK}]`))
      pending = null
      flow.shownBefore = null
      return true
    },
    createDocument: async () => {
      try {
        return (await build()).doc
      } finally {
        if (!url) unloadMembers()
      }
    },
  }
  return flow
}

// The joined book, or the book itself when there is nothing to join.
export function joinSections(book: BookDocument): BookDocument {
  if (isFixedLayoutBook(book)) return book
  const candidates: Member[] = []
  book.sections.forEach((section, index) => {
    if (section.linear !== 'no' && typeof section.load === 'function') candidates.push({ section, index })
  })
  if (candidates.length < 2) return book
  const groups = groupBySize(candidates.map((m) => m.section.size ?? 0)).map((g) => g.map((i) => candidates[i]))
  const groupOf = new Map<number, number>()
  groups.forEach((g, gi) => g.forEach((m) => groupOf.set(m.index, gi)))
  const sections = groups.map((g, gi) => makeFlow(g, gi))

  // Inherit from the original so that members defined on its class keep working.
  const joined: BookDocument = Object.assign(Object.create(book), book)
  joined.sections = sections
  joined.getCover = book.getCover?.bind(book)
  joined.isExternal = book.isExternal?.bind(book)
  joined.destroy = book.destroy?.bind(book)
  // The engine's EPUB helpers address the original sections; a joined book must not offer them.
  joined.splitTOCHref = undefined
  joined.getTOCFragment = undefined
  joined.resolveCFI = undefined
  joined.resolveHref = (href: string): Resolved | null => {
    const original = book.resolveHref?.(href)
    if (!original) return null
    const gi = groupOf.get(original.index)
    if (gi == null) return null
    const index = original.index
    return {
      index: gi,
      anchor: (doc: Document) => {
        const found = original.anchor?.(doc)
        if (found && typeof found === 'object') return found
        return doc.querySelector(`[data-ln-section="${index}"]`) ?? 0
      },
    }
  }
  return joined
}

// An unjoined book gets the same guard: each section document is loaded without its scripts.
export function withoutScripts(book: BookDocument): BookDocument {
  for (const section of book.sections) {
    const load = section.load
    if (typeof load !== 'function') continue
    let url: string | null = null
    section.load = async () => {
      if (url) return url
      const loaded = await load.call(section)
      const src = typeof loaded === 'string' ? loaded : loaded?.src
      if (!src) return loaded
      const blob = await (await fetch(src)).blob()
      const { doc, type } = parseMember(await blob.text(), blob.type)
      removeScripts(doc)
      url = URL.createObjectURL(new Blob([serialise(doc, type)], { type }))
      return url
    }
    const unload = section.unload
    section.unload = () => {
      if (url) URL.revokeObjectURL(url)
      url = null
      unload?.call(section)
    }
  }
  return book
}
