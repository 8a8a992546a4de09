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
