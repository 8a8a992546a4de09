// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { addRest, FIRST_PART_CHARS, firstPartCut, firstPartHtml } from './pdfTextChapters'
import type { PdfTextBuild } from './pdfTextBook'

const HEAD = '<!DOCTYPE html><html><head><meta charset="utf-8"><title>Book</title></head><body>'
const LINE = 'the quiet river ran past the old grey mill and boats drift under bridges'

// A one-chapter build of `pages` pages of `lines` lines each, written as the layout builder writes them:
// each page's first piece carries the page's id; `oneParagraph` runs one paragraph over every page (a book
// whose lines are all full), else each page is a heading and a paragraph.
function chapter(pages: number, lines: number, oneParagraph: boolean): PdfTextBuild {
  let body = oneParagraph ? '<p>' : ''
  const pageStarts: number[] = []
  let abs = 0
  for (let p = 0; p < pages; p++) {
    pageStarts.push(abs)
    if (!oneParagraph) body += `<h2><span data-pg="${p}" id="pg${p}">Part ${p}</span></h2><p>`
    for (let l = 0; l < lines; l++) {
      const id = oneParagraph && l === 0 ? ` id="pg${p}"` : ''
      if (body.endsWith('</span>')) body += ' '
      body += `<span data-pg="${p}"${id}>${LINE} &amp; ${p}.${l}</span>`
      abs += LINE.length + 6
    }
    if (!oneParagraph) body += '</p>'
  }
  if (oneParagraph) body += '</p>'
  return {
    htmlChapters: [HEAD + body + '</body></html>'],
    pageStarts,
    spans: [],
    pageSection: pageStarts.map(() => 0),
    chapterChars: [abs],
    totalChars: abs,
    textChars: abs,
  }
}

function shownInTwoSteps(build: PdfTextBuild, aim: number) {
  const part = firstPartCut(build, 0, aim)
  expect(part).not.toBeNull()
  const doc = new DOMParser().parseFromString(firstPartHtml(build.htmlChapters[0], part!), 'text/html')
  const first = { text: doc.body.textContent!, pages: new Set([...doc.querySelectorAll('[data-pg]')].map((s) => s.getAttribute('data-pg'))) }
  addRest(doc, build.htmlChapters[0], part!)
  return { first, doc }
}

describe('the text view chapters shown in two steps', () => {
  it.each([
    ['paragraphs on every page, from the start', false, 0],
    ['paragraphs on every page, aimed far in', false, 12_000],
    ['one paragraph over every page, from the start', true, 0],
    ['one paragraph over every page, aimed far in', true, 12_000],
  ])('%s: the first part holds the aimed place and more, and ends whole', (_, oneParagraph, aim) => {
    const build = chapter(40, 20, oneParagraph)
    const whole = new DOMParser().parseFromString(build.htmlChapters[0], 'text/html')
    const { first, doc } = shownInTwoSteps(build, aim)
    // The first part is the chapter's start, to a page start past the aimed place and the screens after it.
    expect(whole.body.textContent!.startsWith(first.text)).toBe(true)
    expect(first.text.length).toBeGreaterThan(aim + FIRST_PART_CHARS - 200)
    expect(first.text.length).toBeLessThan(whole.body.textContent!.length / 2)
    // With the rest added, the same blocks and pieces as the whole chapter, an empty end mark after them.
    doc.querySelector('[data-ln-end]')!.remove()
    expect(doc.body.innerHTML).toBe(whole.body.innerHTML)
  })

  it('shows a chapter whole when the aimed place is near its end', () => {
    const build = chapter(8, 20, false)
    expect(firstPartCut(build, 0, 0)).not.toBeNull()
    expect(firstPartCut(build, 0, build.chapterChars[0] - 1000)).toBeNull()
  })
})
