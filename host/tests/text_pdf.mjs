// Writes a one-page PDF titled "Glyphs": lines set in an embedded TrueType font (DejaVu Sans Mono from
// fonts-dejavu-core), which the reader can only draw with the font the PDF carries, and a Japanese line in
// a font named only through the predefined character map UniJIS-UCS2-H, which the reader can only read
// with the character maps it fetches (drawn with the system's Japanese font, fonts-ipafont-gothic).
//   node text_pdf.mjs <file.pdf>
import { readFileSync, writeFileSync } from 'node:fs'

const font = readFileSync('/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf')
const lines = ['Quiet river, grey mill', 'Boats pass by slowly', 'Wheel turns again 1984']
const ucs2 = (text) => [...text].map((ch) => ch.codePointAt(0).toString(16).padStart(4, '0')).join('')
const content = [
  ...lines.map((text, i) => `BT /F1 24 Tf 30 ${250 - 36 * i} Td (${text}) Tj ET`),
  ...['日本語の文章です', '川の流れは絶えず'].map((text, i) => `BT /F2 36 Tf 30 ${112 - 46 * i} Td <${ucs2(text)}> Tj ET`),
].join('\n')
// Every glyph of the font is 1233/2048 of the em wide.
const widths = Array(95).fill(602).join(' ')
const objects = [
  '<< /Type /Catalog /Pages 2 0 R >>',
  '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
  '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 420 300] /Resources << /Font << /F1 4 0 R /F2 9 0 R >> >> /Contents 7 0 R >>',
  `<< /Type /Font /Subtype /TrueType /BaseFont /DejaVuSansMono /FirstChar 32 /LastChar 126 /Widths [${widths}] ` +
    '/Encoding /WinAnsiEncoding /FontDescriptor 5 0 R >>',
  '<< /Type /FontDescriptor /FontName /DejaVuSansMono /Flags 33 /FontBBox [-558 -375 718 1042] /ItalicAngle 0 ' +
    '/Ascent 928 /Descent -236 /CapHeight 729 /StemV 80 /FontFile2 6 0 R >>',
  [`<< /Length ${font.length} /Length1 ${font.length} >>`, font],
  [`<< /Length ${content.length} >>`, Buffer.from(content, 'latin1')],
  '<< /Title (Glyphs) /Author (Test Author) >>',
  '<< /Type /Font /Subtype /Type0 /BaseFont /IPAGothic /Encoding /UniJIS-UCS2-H /DescendantFonts [10 0 R] >>',
  '<< /Type /Font /Subtype /CIDFontType0 /BaseFont /IPAGothic /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) ' +
    '/Supplement 4 >> /DW 1000 /FontDescriptor 11 0 R >>',
  '<< /Type /FontDescriptor /FontName /IPAGothic /Flags 4 /FontBBox [-164 -125 1000 878] /ItalicAngle 0 /Ascent 880 ' +
    '/Descent -120 /CapHeight 880 /StemV 80 >>',
]
const parts = [Buffer.from('%PDF-1.7\n', 'latin1')]
let length = parts[0].length
const offsets = objects.map((body, i) => {
  const at = length
  const chunk = Array.isArray(body)
    ? Buffer.concat([Buffer.from(`${i + 1} 0 obj\n${body[0]}\nstream\n`, 'latin1'), body[1], Buffer.from('\nendstream\nendobj\n')])
    : Buffer.from(`${i + 1} 0 obj\n${body}\nendobj\n`, 'latin1')
  parts.push(chunk)
  length += chunk.length
  return at
})
let tail = `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`
for (const at of offsets) tail += `${String(at).padStart(10, '0')} 00000 n \n`
tail += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R /Info 8 0 R >>\nstartxref\n${length}\n%%EOF\n`
parts.push(Buffer.from(tail, 'latin1'))
writeFileSync(process.argv[2], Buffer.concat(parts))
