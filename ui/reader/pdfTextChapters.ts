// The text view's chapters as the engine's sections, each shown in two steps when the book opens: first
// its blocks up to a few screens past the place to show (so that the first screen lays out little), then,
// once that screen is shown, the rest added to the same document (`fill`), which ends as the whole chapter
// would. Screens are cut from the start of a chapter, so the first part always starts where the chapter
// does and nothing before the place shown is missing.
//
// A chapter is the layout builder's HTML: a body of top-level blocks (<p>, <h2>) holding spans and spaces,
// with every "<" of the text escaped, so blocks and spans are found by their tags.
import type { Section } from './bookDocument'
import type { Flow } from './joinSections'
import type { PdfTextBuild } from './pdfTextBook'

// Counted characters shown past the aimed place in the first part: a few screens at any text size.
export const FIRST_PART_CHARS = 6000

const BODY_END = '</body></html>'
// An empty element closing the first part, before which the rest goes: the engine measures the document
// through a range over the body's first contents, which grows with what is added before its end only.
const END_MARK = 'data-ln-end'

export interface FirstPart {
  cut: number // where the rest of the chapter's HTML starts
  // The opening tag of the block the cut falls inside, which the rest continues; null at a block's start.
  opening: string | null
}

// Where to cut a chapter's HTML so that its first part holds the aimed offset (counted characters from the
// chapter's start) and FIRST_PART_CHARS more: at the first page start past those, before that page's first
// span (or before its block when the span opens one). Null when the whole chapter is needed anyway.
export function firstPartCut(build: PdfTextBuild, chapter: number, aim: number): FirstPart | null {
  const html = build.htmlChapters[chapter]
  let chapterStart = 0
  for (let i = 0; i < chapter; i++) chapterStart += build.chapterChars[i] ?? 0
  const until = chapterStart + Math.max(0, aim) + FIRST_PART_CHARS
  for (let page = 0; page < build.pageStarts.length; page++) {
    if (build.pageSection[page] !== chapter || build.pageStarts[page] <= until) continue
    const at = html.indexOf(` id="pg${page}"`)
    if (at < 0) continue
    const span = html.lastIndexOf('<span', at)
    const block = Math.max(html.lastIndexOf('<p', span), html.lastIndexOf('<h2', span))
    if (span < 0 || block < 0) return null
    const opening = html.slice(block, html.indexOf('>', block) + 1)
    if (block + opening.length === span) return { cut: block, opening: null }
    return { cut: span, opening }
  }
  return null
}

// The first part of a chapter as a complete document: its HTML up to the cut, the block cut through closed.
export function firstPartHtml(html: string, part: FirstPart): string {
  const closing = part.opening === null ? '' : part.opening.startsWith('<h2') ? '</h2>' : '</p>'
  return html.slice(0, part.cut) + closing + `<span ${END_MARK}></span>` + BODY_END
}

// Adds the rest of a chapter after its first part in the shown document: the block cut through gets its
// other pieces, then the later blocks follow.
export function addRest(doc: Document, html: string, part: FirstPart): void {
  const body = doc.body
  const mark = body.querySelector(`[${END_MARK}]`)
  const end = html.lastIndexOf(BODY_END)
  const range = doc.createRange()
  range.selectNodeContents(body)
  const rest = range.createContextualFragment((part.opening ?? '') + html.slice(part.cut, end < 0 ? undefined : end))
  if (part.opening !== null) {
    const continued = rest.firstElementChild
    const last = mark ? mark.previousElementSibling : body.lastElementChild
    if (continued && last) {
      last.append(...Array.from(continued.childNodes))
      continued.remove()
    }
  }
  body.insertBefore(rest, mark)
}

// The sections of the text view, with the members the reader's two-step showing expects (see Flow).
export function chapterSections(build: PdfTextBuild): { sections: Section[]; revokeAll: () => void } {
  const urls = new Set<string>()
  const sections = build.htmlChapters.map((html, i) => {
    let url: string | null = null
    let pending: FirstPart | null = null
    const object = (text: string) => {
      const u = URL.createObjectURL(new Blob([text], { type: 'text/html' }))
      urls.add(u)
      return u
    }
    const drop = () => {
      if (url) {
        URL.revokeObjectURL(url)
        urls.delete(url)
      }
      url = null
    }
    const section: Flow = {
      id: `pdftext-${i}`,
      size: html.length,
      linear: 'yes',
      members: [i],
      aim: null,
      shownBefore: null,
      load: () => {
        const aim = section.aim
        section.aim = null
        const part = aim === null ? null : firstPartCut(build, i, aim)
        if (part) {
          drop()
          pending = part
          section.shownBefore = 0
          url = object(firstPartHtml(html, part))
          return url
        }
        // A document shown in part before is loaded whole from now on.
        if (pending) drop()
        pending = null
        section.shownBefore = null
        url ??= object(html)
        return url
      },
      unload: () => {
        drop()
        pending = null
        section.shownBefore = null
      },
      fill: async (doc: Document) => {
        const part = pending
        if (!part || !doc.defaultView) return false
        // After the first screen is drawn: laying the whole chapter out takes a while.
        await new Promise<void>((resolve) => {
          requestAnimationFrame(() => setTimeout(resolve, 0))
          setTimeout(resolve, 100) // frames may not come while the window is hidden
        })
        if (part !== pending || !doc.defaultView) return false
        addRest(doc, html, part)
        pending = null
        section.shownBefore = null
        return true
      },
      createDocument: () => new DOMParser().parseFromString(html, 'text/html'),
    }
    return section
  })
  const revokeAll = () => {
    for (const u of urls) URL.revokeObjectURL(u)
    urls.clear()
  }
  return { sections, revokeAll }
}
