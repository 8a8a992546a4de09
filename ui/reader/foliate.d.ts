// The rendering engine ships plain JavaScript; these are the parts the reader imports by name.
declare module 'foliate-js/view.js' {
  export function makeBook(file: File | string): Promise<unknown>
}
