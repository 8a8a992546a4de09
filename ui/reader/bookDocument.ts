// The opened book as the reader uses it, whichever engine or adapter built it.

export interface TocItem {
  label?: string
  href?: string
  subitems?: TocItem[] | null
}

export type AnchorFn = (doc: Document) => Node | Range | number | null | undefined

export interface Resolved {
  index: number
  anchor?: AnchorFn
}

export interface Section {
  id: string
  size?: number
  linear?: string
  load?: () => Promise<string | { src: string; onZoom?: unknown }> | string
  unload?: () => void
  createDocument?: () => Promise<Document> | Document
  [key: string]: unknown
}

export interface BookDocument {
  sections: Section[]
  toc?: TocItem[]
  metadata?: Record<string, unknown>
  rendition?: { layout?: string; spread?: string; [key: string]: unknown }
  dir?: string
  resolveHref?: (href: string) => Resolved | null | undefined
  getCover?: () => Promise<Blob | null> | Blob | null
  isExternal?: (href: string) => boolean
  destroy?: () => void
  pdf?: unknown
  splitTOCHref?: unknown
  getTOCFragment?: unknown
  resolveCFI?: unknown
  [key: string]: unknown
}

export function isFixedLayoutBook(book: BookDocument): boolean {
  return book.rendition?.layout === 'pre-paginated'
}

// Sections made of HTML documents held in memory: each is loaded as an object URL, kept until the section
// is unloaded; `revokeAll` lets the book go of every URL still held.
export function htmlSections(docs: { id: string; size: number; html: string }[]): { sections: Section[]; revokeAll: () => void } {
  const urls = new Map<number, string>()
  const sections: Section[] = docs.map((d, i) => ({
    id: d.id,
    size: d.size,
    linear: 'yes',
    load: () => {
      let url = urls.get(i)
      if (!url) {
        url = URL.createObjectURL(new Blob([d.html], { type: 'text/html' }))
        urls.set(i, url)
      }
      return url
    },
    unload: () => {
      const url = urls.get(i)
      if (url) URL.revokeObjectURL(url)
      urls.delete(i)
    },
    createDocument: () => new DOMParser().parseFromString(d.html, 'text/html'),
  }))
  const revokeAll = () => {
    for (const url of urls.values()) URL.revokeObjectURL(url)
    urls.clear()
  }
  return { sections, revokeAll }
}
