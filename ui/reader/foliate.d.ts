// The rendering engine ships plain JavaScript; these are the parts the reader imports by name.
declare module 'foliate-js/view.js' {
  export function makeBook(file: File | string): Promise<unknown>
}
declare module 'foliate-js/vendor/zip.js' {
  interface Entry {
    filename: string
    getData?: (writer: unknown) => Promise<string>
  }
  export function configure(options: { useWebWorkers: boolean }): void
  export class BlobReader {
    constructor(blob: Blob)
  }
  export class TextWriter {}
  export class ZipReader {
    constructor(reader: BlobReader)
    getEntries(): Promise<Entry[]>
  }
}
