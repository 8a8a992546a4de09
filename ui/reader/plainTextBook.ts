// A TXT book laid out by the core ("library.plainTextBook") as a reflowable book: one section per
// chapter of HTML, links "txt:<index>#<id>" to its headings.

import { invokeHost } from '../bridge/host'
import { type BookDocument, htmlSections } from './bookDocument'

interface PlainTextLayout {
  title: string
  author: string | null
  sections: { id: string; size: number; html: string }[]
  toc: { label: string; href: string }[]
}

export function plainTextBookFrom(layout: PlainTextLayout): BookDocument {
  const { sections, revokeAll } = htmlSections(layout.sections)
  return {
    sections,
    toc: layout.toc.map((t) => ({ label: t.label, href: t.href })),
    metadata: { title: layout.title, author: layout.author ?? '' },
    rendition: { layout: 'reflowable' },
    dir: 'ltr',
    isExternal: () => false,
    getCover: () => null,
    resolveHref: (href: string) => {
      const m = /^txt:(\d+)#(.+)$/.exec(href)
      if (!m || Number(m[1]) >= sections.length) return null
      const id = m[2]
      return { index: Number(m[1]), anchor: (doc: Document) => doc.getElementById(id) }
    },
    destroy: revokeAll,
  }
}

export async function openPlainTextBook(storedPath: string, fileName: string): Promise<BookDocument> {
  return plainTextBookFrom(await invokeHost<PlainTextLayout>('library.plainTextBook', { storedPath, fileName }))
}
