// A TXT book laid out by the core ("library.plainTextBook") as a reflowable book: one section per
// chapter of HTML, links "txt:<index>#<id>" to its headings.

import { invokeHost } from '../bridge/host'
import type { BookDocument, Section } from './bookDocument'

interface PlainTextLayout {
  title: string
  author: string | null
  sections: { id: string; size: number; html: string }[]
  toc: { label: string; href: string }[]
}

export function plainTextBookFrom(layout: PlainTextLayout): BookDocument {
  const urls = new Map<number, string>()
  const sections: Section[] = layout.sections.map((s, i) => ({
    id: s.id,
    size: s.size,
    linear: 'yes',
    load: () => {
      let url = urls.get(i)
      if (!url) {
        url = URL.createObjectURL(new Blob([s.html], { type: 'text/html' }))
        urls.set(i, url)
      }
      return url
    },
    unload: () => {
      const url = urls.get(i)
      if (url) URL.revokeObjectURL(url)
      urls.delete(i)
    },
    createDocument: () => new DOMParser().parseFromString(s.html, 'text/html'),
  }))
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
    destroy: () => {
      for (const url of urls.values()) URL.revokeObjectURL(url)
      urls.clear()
    },
  }
}

export async function openPlainTextBook(storedPath: string, fileName: string): Promise<BookDocument> {
  return plainTextBookFrom(await invokeHost<PlainTextLayout>('library.plainTextBook', { storedPath, fileName }))
}
