// Chapter joining: runs of consecutive chapter files are shown as one document (a flow) of at most
// 1,500,000 bytes, so a book opens as a few large documents and pages turn without reloading frames.
// Each member's place in the flow is marked with data-ln-section = its original section index.

import { type BookDocument, type Resolved, type Section, isFixedLayoutBook } from './bookDocument'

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

export function mergeDocuments(parts: { doc: Document; index: number }[]): Document | null {
  const [first, ...rest] = parts
  if (!first) return null
  const base = first.doc
  const ns = base.documentElement?.namespaceURI || XHTML
  const baseBody = bodyOf(base)
  if (!baseBody) return null
  let baseHead = headOf(base)
  if (!baseHead) {
    baseHead = base.createElementNS(ns, 'head')
    base.documentElement.insertBefore(baseHead, baseBody)
  }
  const keys = new Set(Array.from(baseHead.children, headKey))

  const place = (body: Element, index: number, isFirst: boolean) => {
    if (body.hasAttribute('class') || body.hasAttribute('style')) {
      const div = base.createElementNS(ns, 'div')
      div.setAttribute('data-ln-section', String(index))
      for (const a of ['class', 'style']) {
        const v = body.getAttribute(a)
        if (v != null) div.setAttribute(a, v)
      }
      const children = Array.from(body.childNodes)
      for (const child of children) div.appendChild(base.importNode(child, true))
      if (isFirst) {
        for (const child of Array.from(baseBody.childNodes)) child.remove()
        for (const a of ['class', 'style']) baseBody.removeAttribute(a)
      }
      baseBody.appendChild(div)
      return
    }
    const span = base.createElementNS(ns, 'span')
    span.setAttribute('data-ln-section', String(index))
    if (isFirst) {
      baseBody.insertBefore(span, baseBody.firstChild)
      return
    }
    baseBody.appendChild(span)
    for (const child of Array.from(body.childNodes)) baseBody.appendChild(base.importNode(child, true))
  }

  place(baseBody, first.index, true)
  for (const part of rest) {
    const body = bodyOf(part.doc)
    if (!body) continue
    const head = headOf(part.doc)
    if (head) {
      for (const el of Array.from(head.children)) {
        const name = el.localName.toLowerCase()
        const isSheet = name === 'link' && /stylesheet/i.test(el.getAttribute('rel') ?? '')
        if (name !== 'style' && !isSheet) continue
        const key = headKey(el)
        if (keys.has(key)) continue
        keys.add(key)
        baseHead.appendChild(base.importNode(el, true))
      }
    }
    place(body, part.index, false)
  }
  removeScripts(base)
  return base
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

async function readMembers(members: Member[]): Promise<{ parts: { doc: Document; index: number }[]; type: string }> {
  // The members are unpacked side by side; each is parsed as soon as its text is there, in order.
  const texts = members.map(async (m) => {
    const loaded = await m.section.load!()
    const url = typeof loaded === 'string' ? loaded : loaded?.src
    if (!url) return null
    const blob = await (await fetch(url)).blob()
    return { text: await blob.text(), type: blob.type }
  })
  const parts: { doc: Document; index: number }[] = []
  let type = ''
  for (const [i, m] of members.entries()) {
    const read = await texts[i]
    if (!read) continue
    const parsed = parseMember(read.text, read.type)
    if (!type) type = parsed.type
    rewriteLinks(parsed.doc, m.section)
    parts.push({ doc: parsed.doc, index: m.index })
  }
  return { parts, type }
}

function makeFlow(members: Member[], groupNumber: number): Section {
  let url: string | null = null
  let loading: Promise<string> | null = null
  const unloadMembers = () => {
    for (const m of members) m.section.unload?.()
  }
  const build = async () => {
    const { parts, type } = await readMembers(members)
    const doc = mergeDocuments(parts)
    if (!doc) throw new Error(CHAPTERS_UNREADABLE)
    return { doc, type }
  }
  return {
    id: `flow-${groupNumber}`,
    size: members.reduce((sum, m) => sum + (m.section.size || 0), 0),
    linear: 'yes',
    members: members.map((m) => m.index),
    load: () => {
      if (url) return url
      loading ??= build().then(({ doc, type }) => {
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
      unloadMembers()
    },
    createDocument: async () => {
      try {
        return (await build()).doc
      } finally {
        if (!url) unloadMembers()
      }
    },
  }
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
