// Counts a book's chapter files away from the page: the book file is unpacked here and each section's
// chapter files are read with the counting rule. A section answers null when one of its files needs its
// parsed document; the page counts those itself.
import { BlobReader, configure, TextWriter, ZipReader } from 'foliate-js/vendor/zip.js'
import { countXhtml } from './xhtmlCount'

export interface CountRequest {
  file: Blob
  sections: string[][] // the chapter files of each section, by their path in the book file
}

self.onmessage = async (e: MessageEvent<CountRequest>) => {
  const { file, sections } = e.data
  try {
    configure({ useWebWorkers: false })
    const reader = new ZipReader(new BlobReader(file))
    const entries = new Map((await reader.getEntries()).map((entry) => [entry.filename, entry]))
    const counts: (number | null)[] = []
    for (const paths of sections) {
      let total: number | null = 0
      for (const path of paths) {
        const entry = entries.get(path)
        const n = entry?.getData ? countXhtml(await entry.getData(new TextWriter())) : null
        if (n === null) {
          total = null
          break
        }
        total += n
      }
      counts.push(total)
      self.postMessage({ done: counts.length })
    }
    self.postMessage({ counts })
  } catch (error) {
    self.postMessage({ error: String(error) })
  }
}
