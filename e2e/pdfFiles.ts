// PDF files written for the reader's tests, one per way a PDF can carry its text: an embedded TrueType
// font, an embedded Type 1 font, the standard fonts without embedding, a CID font addressed by glyph
// (Identity-H), a CID font named only through a predefined character map, and an image-only page like a
// scan. Fonts come from the system's font packages (fonts-dejavu-core, fonts-urw-base35,
// fonts-ipafont-gothic); nothing third-party is kept with the tests.
import { readFileSync } from 'node:fs'
import { deflateSync } from 'node:zlib'

const DEJAVU_SANS = '/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf'
const NIMBUS_ROMAN = '/usr/share/fonts/type1/urw-base35/NimbusRoman-Regular'
const IPA_GOTHIC = '/usr/share/fonts/opentype/ipafont-gothic/ipag.ttf'

type Body = string | { dict: string; data: Buffer }

// Objects numbered from 1 in the order given; a stream's /Length is added.
export function writePdf(objects: Body[]): Buffer {
  const parts: Buffer[] = [Buffer.from('%PDF-1.7\n%\xe2\xe3\xcf\xd3\n', 'latin1')]
  let length = parts[0].length
  const offsets: number[] = []
  objects.forEach((body, i) => {
    offsets.push(length)
    const chunk =
      typeof body === 'string'
        ? Buffer.from(`${i + 1} 0 obj\n${body}\nendobj\n`, 'latin1')
        : Buffer.concat([
            Buffer.from(`${i + 1} 0 obj\n<< ${body.dict} /Length ${body.data.length} >>\nstream\n`, 'latin1'),
            body.data,
            Buffer.from('\nendstream\nendobj\n', 'latin1'),
          ])
    parts.push(chunk)
    length += chunk.length
  })
  let tail = `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`
  for (const offset of offsets) tail += `${String(offset).padStart(10, '0')} 00000 n \n`
  tail += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${length}\n%%EOF\n`
  parts.push(Buffer.from(tail, 'latin1'))
  return Buffer.concat(parts)
}

// The few tables of a TrueType file a PDF font needs: units per em, advance widths and the Unicode map.
function readTrueType(file: Buffer) {
  const tables = new Map<string, number>()
  for (let i = 0, n = file.readUInt16BE(4); i < n; i++) {
    const at = 12 + i * 16
    tables.set(file.toString('latin1', at, at + 4), file.readUInt32BE(at + 8))
  }
  const table = (tag: string) => {
    const at = tables.get(tag)
    if (at === undefined) throw new Error(`No ${tag} table`)
    return at
  }
  const unitsPerEm = file.readUInt16BE(table('head') + 18)
  const metrics = file.readUInt16BE(table('hhea') + 34)
  const hmtx = table('hmtx')
  const advance = (glyph: number) => file.readUInt16BE(hmtx + 4 * Math.min(glyph, metrics - 1))
  // The Windows Unicode subtable (format 4).
  const cmap = table('cmap')
  let sub = -1
  for (let i = 0, n = file.readUInt16BE(cmap + 2); i < n; i++) {
    const at = cmap + 4 + i * 8
    if (file.readUInt16BE(at) === 3 && file.readUInt16BE(at + 2) === 1) sub = cmap + file.readUInt32BE(at + 4)
  }
  if (sub < 0 || file.readUInt16BE(sub) !== 4) throw new Error('No Unicode map')
  const segments = file.readUInt16BE(sub + 6) / 2
  const ends = sub + 14
  const starts = ends + 2 * segments + 2
  const deltas = starts + 2 * segments
  const rangeOffsets = deltas + 2 * segments
  const glyphOf = (code: number): number => {
    for (let s = 0; s < segments; s++) {
      if (file.readUInt16BE(ends + 2 * s) < code) continue
      const start = file.readUInt16BE(starts + 2 * s)
      if (start > code) return 0
      const delta = file.readUInt16BE(deltas + 2 * s)
      const rangeOffset = file.readUInt16BE(rangeOffsets + 2 * s)
      if (!rangeOffset) return (code + delta) & 0xffff
      const glyph = file.readUInt16BE(rangeOffsets + 2 * s + rangeOffset + 2 * (code - start))
      return glyph ? (glyph + delta) & 0xffff : 0
    }
    return 0
  }
  return { unitsPerEm, advance, glyphOf }
}

// Widths of character codes first..last in thousandths of the em.
function ttfWidths(font: ReturnType<typeof readTrueType>, first: number, last: number): number[] {
  const out: number[] = []
  for (let c = first; c <= last; c++) out.push(Math.round((font.advance(font.glyphOf(c)) * 1000) / font.unitsPerEm))
  return out
}

function pdfString(text: string): string {
  return `(${text.replace(/[\\()]/g, (c) => '\\' + c)})`
}

const hex = (n: number) => n.toString(16).padStart(4, '0')

export interface Line {
  font: string // resource name
  size: number
  text: string // shown through `show`
}

// One page of lines, top to bottom, 36 pt from the left edge.
function pageContent(lines: Line[], show: (line: Line) => string, height: number): Buffer {
  let y = height - 30
  const ops = lines.map((line) => {
    y -= line.size * 1.25
    return `BT /${line.font} ${line.size} Tf 36 ${y.toFixed(1)} Td ${show(line)} Tj ET`
  })
  return Buffer.from(ops.join('\n'), 'latin1')
}

export const PAGE = { width: 420, height: 300 }

// What one page holds: its fonts (each a group of objects referring to each other as "@0", "@1", …, the
// first being the font), their resource names, pictures (likewise, by name) and its content.
export interface PageSpec {
  fonts?: [string, Body[]][]
  images?: [string, Body[]][]
  content: Buffer
}

// A PDF of the given pages, each PAGE.width × PAGE.height points.
export function pagesPdf(pages: PageSpec[]): Buffer {
  const objects: Body[] = ['<< /Type /Catalog /Pages 2 0 R >>', '']
  const add = (group: Body[]) => {
    const base = objects.length + 1
    const fix = (s: string) => s.replace(/@(\d+)/g, (_, k) => `${base + Number(k)} 0 R`)
    for (const body of group) objects.push(typeof body === 'string' ? fix(body) : { dict: fix(body.dict), data: body.data })
    return `${base} 0 R`
  }
  const kids = pages.map((spec) => {
    const fonts = (spec.fonts ?? []).map(([name, group]) => `/${name} ${add(group)}`).join(' ')
    const images = (spec.images ?? []).map(([name, group]) => `/${name} ${add(group)}`).join(' ')
    const content = add([{ dict: '', data: spec.content }])
    return add([
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 ${PAGE.width} ${PAGE.height}] ` +
        `/Resources << /Font << ${fonts} >> /XObject << ${images} >> >> /Contents ${content} >>`,
    ])
  })
  objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${kids.length} >>`
  return writePdf(objects)
}

const LATIN = ['Quiet river, grey mill', 'Boats pass by slowly', 'Wheel turns again 1984']

// An embedded TrueType font (DejaVu Sans), one byte per character.
export function trueTypePage(): PageSpec {
  const data = readFileSync(DEJAVU_SANS)
  const font = readTrueType(data)
  const widths = ttfWidths(font, 32, 126)
  const group: Body[] = [
    `<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSans /FirstChar 32 /LastChar 126 /Widths [${widths.join(' ')}] ` +
      '/Encoding /WinAnsiEncoding /FontDescriptor @1 >>',
    '<< /Type /FontDescriptor /FontName /DejaVuSans /Flags 32 /FontBBox [-1021 -463 1793 1232] /ItalicAngle 0 ' +
      '/Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 @2 >>',
    { dict: `/Length1 ${data.length}`, data },
  ]
  const lines = LATIN.map((text) => ({ font: 'F1', size: 30, text }))
  return { fonts: [['F1', group]], content: pageContent(lines, (l) => pdfString(l.text), PAGE.height) }
}

// An embedded Type 1 font (Nimbus Roman), split into its clear, encrypted and closing parts.
export function type1Page(): PageSpec {
  const file = readFileSync(`${NIMBUS_ROMAN}.t1`)
  const eexec = file.indexOf('eexec') + 5
  let clear = eexec
  while (file[clear] === 0x0d || file[clear] === 0x0a) clear++
  let trailer = file.lastIndexOf('cleartomark')
  while (trailer > clear && /[0\s]/.test(String.fromCharCode(file[trailer - 1]))) trailer--
  const widths = new Map<number, number>()
  for (const m of readFileSync(`${NIMBUS_ROMAN}.afm`, 'latin1').matchAll(/^C (\d+) ; WX (\d+) ;/gm))
    widths.set(Number(m[1]), Number(m[2]))
  const list = Array.from({ length: 95 }, (_, i) => widths.get(32 + i) ?? 0)
  const group: Body[] = [
    `<< /Type /Font /Subtype /Type1 /BaseFont /NimbusRoman-Regular /FirstChar 32 /LastChar 126 /Widths [${list.join(' ')}] ` +
      '/FontDescriptor @1 >>',
    '<< /Type /FontDescriptor /FontName /NimbusRoman-Regular /Flags 34 /FontBBox [-168 -281 1031 924] /ItalicAngle 0 ' +
      '/Ascent 683 /Descent -217 /CapHeight 662 /StemV 85 /FontFile @2 >>',
    { dict: `/Length1 ${clear} /Length2 ${trailer - clear} /Length3 ${file.length - trailer}`, data: file },
  ]
  const lines = LATIN.map((text) => ({ font: 'F1', size: 30, text }))
  return { fonts: [['F1', group]], content: pageContent(lines, (l) => pdfString(l.text), PAGE.height) }
}

// Helvetica and Times-Roman by name only, as most text PDFs of a certain age carry them.
export function standardFontsPage(): PageSpec {
  const fonts: Body[][] = [
    ['<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>'],
    ['<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>'],
  ]
  const lines = LATIN.map((text, i) => ({ font: i === 1 ? 'F2' : 'F1', size: 30, text }))
  return { fonts: [['F1', fonts[0]], ['F2', fonts[1]]], content: pageContent(lines, (l) => pdfString(l.text), PAGE.height) }
}

const JAPANESE = ['日本語の文章です', '川の流れは絶えず', 'Tokyo 2024 年']

// A CID font addressed by glyph numbers (Identity-H) with the whole IPA Gothic embedded.
export function identityPage(): PageSpec {
  const data = readFileSync(IPA_GOTHIC)
  const font = readTrueType(data)
  const glyphs = new Set<number>()
  const lines = JAPANESE.map((text) => {
    const ids = [...text].map((ch) => font.glyphOf(ch.codePointAt(0)!))
    ids.forEach((g) => glyphs.add(g))
    return { font: 'F1', size: 30, text: ids.map(hex).join('') }
  })
  const w = [...glyphs].map((g) => `${g} [${Math.round((font.advance(g) * 1000) / font.unitsPerEm)}]`).join(' ')
  const group: Body[] = [
    '<< /Type /Font /Subtype /Type0 /BaseFont /IPAGothic /Encoding /Identity-H /DescendantFonts [@1] >>',
    '<< /Type /Font /Subtype /CIDFontType2 /BaseFont /IPAGothic ' +
      `/CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) /Supplement 0 >> /W [${w}] /DW 1000 ` +
      '/CIDToGIDMap /Identity /FontDescriptor @2 >>',
    '<< /Type /FontDescriptor /FontName /IPAGothic /Flags 4 /FontBBox [-164 -125 1000 878] /ItalicAngle 0 ' +
      '/Ascent 880 /Descent -120 /CapHeight 880 /StemV 80 /FontFile2 @3 >>',
    { dict: `/Length1 ${data.length}`, data },
  ]
  return { fonts: [['F1', group]], content: pageContent(lines, (l) => `<${l.text}>`, PAGE.height) }
}

// A Japanese CID font known only by its character collection (Adobe-Japan1) and the predefined map
// UniJIS-UCS2-H: the reader draws it with a font of the system.
export function predefinedCMapPage(): PageSpec {
  const group: Body[] = [
    '<< /Type /Font /Subtype /Type0 /BaseFont /IPAGothic /Encoding /UniJIS-UCS2-H /DescendantFonts [@1] >>',
    '<< /Type /Font /Subtype /CIDFontType0 /BaseFont /IPAGothic ' +
      '/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 4 >> /DW 1000 /FontDescriptor @2 >>',
    '<< /Type /FontDescriptor /FontName /IPAGothic /Flags 4 /FontBBox [-164 -125 1000 878] /ItalicAngle 0 ' +
      '/Ascent 880 /Descent -120 /CapHeight 880 /StemV 80 >>',
  ]
  const lines = JAPANESE.slice(0, 2).map((text) => ({
    font: 'F1',
    size: 30,
    text: [...text].map((ch) => hex(ch.codePointAt(0)!)).join(''),
  }))
  return { fonts: [['F1', group]], content: pageContent(lines, (l) => `<${l.text}>`, PAGE.height) }
}

// A page that is only a picture, like a scanned page: rings and bars in grey levels.
export function scanPage(): PageSpec {
  const w = 210
  const h = 150
  const pixels = Buffer.alloc(w * h)
  for (let y = 0; y < h; y++)
    for (let x = 0; x < w; x++) {
      const ring = Math.floor(Math.hypot(x - 60, y - 75) / 9) % 2 === 0
      const bar = x > 130 && Math.floor(y / 12) % 2 === 0
      pixels[y * w + x] = ring && x < 125 ? 40 : bar ? 90 + ((x - 130) >> 1) : 250
    }
  const image: Body = {
    dict: `/Type /XObject /Subtype /Image /Width ${w} /Height ${h} /ColorSpace /DeviceGray /BitsPerComponent 8 /Filter /FlateDecode`,
    data: deflateSync(pixels),
  }
  return { images: [['Im1', [image]]], content: Buffer.from(`q ${PAGE.width} 0 0 ${PAGE.height} 0 0 cm /Im1 Do Q`, 'latin1') }
}

// The same lines as trueTypePage, but every glyph is a hollow box (a Type 3 font): what a page looks like
// when the reader fails to load the font. A comparison must tell it from real text.
export function boxesPage(): PageSpec {
  const data = readFileSync(DEJAVU_SANS)
  const widths = ttfWidths(readTrueType(data), 32, 126)
  const box = Buffer.from('500 0 60 0 440 700 d1 60 0 380 700 re 100 40 300 620 re f*', 'latin1')
  const space = Buffer.from('300 0 0 0 0 0 d1', 'latin1')
  const names = Array.from({ length: 95 }, (_, i) => (i === 0 ? '/space' : '/box'))
  const group: Body[] = [
    '<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] ' +
      `/FirstChar 32 /LastChar 126 /Widths [${widths.join(' ')}] ` +
      `/Encoding << /Type /Encoding /Differences [32 ${names.join(' ')}] >> /CharProcs << /space @1 /box @2 >> >>`,
    { dict: '', data: space },
    { dict: '', data: box },
  ]
  const lines = LATIN.map((text) => ({ font: 'F1', size: 30, text }))
  return { fonts: [['F1', group]], content: pageContent(lines, (l) => pdfString(l.text), PAGE.height) }
}

// A PDF of many pages of plain text (Helvetica) with a contents entry every ten pages, for the opening
// benchmark.
export function longPdf(pages: number): Buffer {
  const objects: Body[] = ['', '', '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>', '']
  const kids: number[] = []
  for (let p = 0; p < pages; p++) {
    const lines: string[] = []
    for (let l = 0; l < 40; l++)
      lines.push(`BT /F1 11 Tf 56 ${740 - l * 16} Td (Page ${p + 1}, line ${l + 1}: the quiet river ran past the old grey mill.) Tj ET`)
    objects.push(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents ${objects.length + 2} 0 R >>`,
    )
    kids.push(objects.length)
    objects.push({ dict: '/Filter /FlateDecode', data: deflateSync(Buffer.from(lines.join('\n'), 'latin1')) })
  }
  const chapters = kids.filter((_, p) => p % 10 === 0)
  const first = objects.length + 1
  chapters.forEach((page, i) => {
    const links = [i > 0 ? `/Prev ${first + i - 1} 0 R` : '', i < chapters.length - 1 ? `/Next ${first + i + 1} 0 R` : '']
    objects.push(`<< /Title (Chapter ${i + 1}) /Parent 4 0 R ${links.join(' ')} /Dest [${page} 0 R /Fit] >>`)
  })
  objects[0] = '<< /Type /Catalog /Pages 2 0 R /Outlines 4 0 R >>'
  objects[1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${pages} >>`
  objects[3] = `<< /Type /Outlines /First ${first} 0 R /Last ${first + chapters.length - 1} 0 R /Count ${chapters.length} >>`
  return writePdf(objects)
}

// A PDF set like a printed book (Helvetica, 612 × 792): a running head and a page number on every page,
// a title in large type on the first page, paragraphs of full lines ending in a short one, and on the
// second page a word broken at a line end ("exam-" / "ple").
export function bookPdf(pages: number, title = 'The Quiet River'): Buffer {
  const words = 'quiet river ran past the old grey mill and boats drift slowly under bridges while light falls on water stones'.split(' ')
  let next = 0
  const fullLine = (width = 80) => {
    let line = ''
    while (line.length < width) line += (line ? ' ' : '') + words[next++ % words.length]
    return line
  }
  const objects: Body[] = ['<< /Type /Catalog /Pages 2 0 R >>', '', '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>']
  const kids: number[] = []
  for (let p = 0; p < pages; p++) {
    const ops = ['BT /F1 9 Tf 250 760 Td (A Tale of Mills) Tj ET']
    let y = 720
    const show = (text: string, size = 11) => {
      ops.push(`BT /F1 ${size} Tf 56 ${y} Td (${text}) Tj ET`)
      y -= size * 1.4
    }
    if (p === 0) {
      show(title, 22)
      y -= 14
    }
    for (let paragraph = 0; paragraph < 3; paragraph++) {
      for (let l = 0; l < 7; l++) {
        if (p === 1 && paragraph === 0 && l === 2) show(fullLine(74) + ' exam-')
        else if (p === 1 && paragraph === 0 && l === 3) show('ple ' + fullLine(76))
        else show(fullLine())
      }
      show('and so the day went on.')
      y -= 8
    }
    ops.push(`BT /F1 9 Tf 290 36 Td (${p + 1}) Tj ET`)
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> /Contents ${objects.length + 2} 0 R >>`)
    kids.push(objects.length)
    objects.push({ dict: '/Filter /FlateDecode', data: deflateSync(Buffer.from(ops.join('\n'), 'latin1')) })
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(' ')}] /Count ${pages} >>`
  return writePdf(objects)
}
