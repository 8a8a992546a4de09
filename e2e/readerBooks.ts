// Generated books for the reader's end-to-end tests: a small ZIP writer (stored entries), EPUB with
// chapters and a table of contents, a text PDF, and plain text. No third-party files.

const CRC_TABLE = (() => {
  const t = new Uint32Array(256)
  for (let n = 0; n < 256; n++) {
    let c = n
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
    t[n] = c >>> 0
  }
  return t
})()

function crc32(data: Buffer): number {
  let c = 0xffffffff
  for (const b of data) c = CRC_TABLE[(c ^ b) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}

export function zip(files: [string, string | Buffer][]): Buffer {
  const locals: Buffer[] = []
  const centrals: Buffer[] = []
  let offset = 0
  for (const [name, content] of files) {
    const data = Buffer.isBuffer(content) ? content : Buffer.from(content, 'utf8')
    const nameBytes = Buffer.from(name, 'utf8')
    const crc = crc32(data)
    const local = Buffer.alloc(30)
    local.writeUInt32LE(0x04034b50, 0)
    local.writeUInt16LE(20, 4)
    local.writeUInt32LE(crc, 14)
    local.writeUInt32LE(data.length, 18)
    local.writeUInt32LE(data.length, 22)
    local.writeUInt16LE(nameBytes.length, 26)
    locals.push(local, nameBytes, data)
    const central = Buffer.alloc(46)
    central.writeUInt32LE(0x02014b50, 0)
    central.writeUInt16LE(20, 4)
    central.writeUInt16LE(20, 6)
    central.writeUInt32LE(crc, 16)
    central.writeUInt32LE(data.length, 20)
    central.writeUInt32LE(data.length, 24)
    central.writeUInt16LE(nameBytes.length, 28)
    central.writeUInt32LE(offset, 42)
    centrals.push(central, nameBytes)
    offset += 30 + nameBytes.length + data.length
  }
  const centralSize = centrals.reduce((s, b) => s + b.length, 0)
  const end = Buffer.alloc(22)
  end.writeUInt32LE(0x06054b50, 0)
  end.writeUInt16LE(files.length, 8)
  end.writeUInt16LE(files.length, 10)
  end.writeUInt32LE(centralSize, 12)
  end.writeUInt32LE(offset, 16)
  return Buffer.concat([...locals, ...centrals, end])
}

const WORDS =
  'the river ran past old mills and quiet farms while the evening light settled over fields of barley and rye'.split(' ')

// Deterministic prose of about n characters, in paragraphs.
export function prose(n: number, seed = 1): string[] {
  const paragraphs: string[] = []
  let x = seed
  let total = 0
  while (total < n) {
    const words: string[] = []
    for (let i = 0; i < 60; i++) {
      x = (x * 1103515245 + 12345) % 2147483648
      words.push(WORDS[x % WORDS.length])
    }
    const p = words.join(' ') + '.'
    paragraphs.push(p[0].toUpperCase() + p.slice(1))
    total += p.length
  }
  return paragraphs
}

export interface Chapter {
  title: string
  body: string // XHTML body content
}

const xhtml = (title: string, body: string, head = '') =>
  `<?xml version="1.0" encoding="utf-8"?>\n<!DOCTYPE html>\n<html xmlns="http://www.w3.org/1999/xhtml"><head><title>${title}</title>${head}</head><body>${body}</body></html>`

export interface EpubOptions {
  css?: string // a style sheet linked from every chapter
  nav?: string // the table of contents' list items, instead of one per chapter
  language?: string // the book's metadata language, "en" when not given
}

export function epub(title: string, chapters: Chapter[], { css, nav: navItems, language = 'en' }: EpubOptions = {}): Buffer {
  const items = chapters.map((_, i) => `<item id="c${i}" href="c${i}.xhtml" media-type="application/xhtml+xml"/>`)
  if (css !== undefined) items.push('<item id="css" href="book.css" media-type="text/css"/>')
  const head = css !== undefined ? '<link rel="stylesheet" type="text/css" href="book.css"/>' : ''
  const spine = chapters.map((_, i) => `<itemref idref="c${i}"/>`)
  const opf = `<?xml version="1.0" encoding="utf-8"?>
<package xmlns="http://www.idpf.org/2007/opf" version="3.0" unique-identifier="id">
<metadata xmlns:dc="http://purl.org/dc/elements/1.1/"><dc:identifier id="id">urn:test:${encodeURIComponent(title)}</dc:identifier>
<dc:title>${title}</dc:title><dc:creator>Test Author</dc:creator><dc:language>${language}</dc:language></metadata>
<manifest><item id="nav" href="nav.xhtml" media-type="application/xhtml+xml" properties="nav"/>${items.join('')}</manifest>
<spine>${spine.join('')}</spine></package>`
  const nav = xhtml(
    'Contents',
    `<nav xmlns:epub="http://www.idpf.org/2007/ops" epub:type="toc"><ol>${
      navItems ?? chapters.map((c, i) => `<li><a href="c${i}.xhtml">${c.title}</a></li>`).join('')
    }</ol></nav>`,
  )
  return zip([
    ['mimetype', 'application/epub+zip'],
    [
      'META-INF/container.xml',
      `<?xml version="1.0"?><container version="1.0" xmlns="urn:oasis:names:tc:opendocument:xmlns:container"><rootfiles><rootfile full-path="OEBPS/content.opf" media-type="application/oebps-package+xml"/></rootfiles></container>`,
    ],
    ['OEBPS/content.opf', opf],
    ['OEBPS/nav.xhtml', nav],
    ...(css !== undefined ? [['OEBPS/book.css', css] as [string, string]] : []),
    ...chapters.map((c, i) => [`OEBPS/c${i}.xhtml`, xhtml(c.title, c.body, head)] as [string, string]),
  ])
}

export function proseChapters(count: number, charsEach: number): Chapter[] {
  return Array.from({ length: count }, (_, i) => ({
    title: `Chapter ${i + 1}`,
    body: `<h1>Chapter ${i + 1}</h1>` + prose(charsEach, i + 1).map((p) => `<p>${p}</p>`).join('\n'),
  }))
}

// A PDF with one line of text per page ("Page n of the test PDF"), in Helvetica.
export function pdf(pages: number): Buffer {
  const objects: string[] = []
  const pageIds = Array.from({ length: pages }, (_, i) => 4 + i * 2)
  objects[1] = '<< /Type /Catalog /Pages 2 0 R >>'
  objects[2] = `<< /Type /Pages /Kids [${pageIds.map((id) => `${id} 0 R`).join(' ')}] /Count ${pages} >>`
  objects[3] = '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'
  pageIds.forEach((id, i) => {
    const text = `BT /F1 24 Tf 72 700 Td (Page ${i + 1} of the test PDF) Tj ET`
    objects[id] =
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents ${id + 1} 0 R >>`
    objects[id + 1] = `<< /Length ${text.length} >>\nstream\n${text}\nendstream`
  })
  let out = '%PDF-1.4\n'
  const offsets: number[] = []
  for (let i = 1; i < objects.length; i++) {
    offsets[i] = Buffer.byteLength(out)
    out += `${i} 0 obj\n${objects[i]}\nendobj\n`
  }
  const xref = Buffer.byteLength(out)
  out += `xref\n0 ${objects.length}\n0000000000 65535 f \n`
  for (let i = 1; i < objects.length; i++) out += `${String(offsets[i]).padStart(10, '0')} 00000 n \n`
  out += `trailer\n<< /Size ${objects.length} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`
  return Buffer.from(out, 'latin1')
}

export function plainText(title: string, chars: number): string {
  return `Title: ${title}\nAuthor: Test Author\n\nCHAPTER ONE\n\n` + prose(chars, 7).join('\n\n') + '\n'
}
