// The PDF renderer's data files — character maps for CID fonts, the standard fonts, the image decoders
// and the colour profiles — which it fetches at run time from pdfjs/<folder>/ beside the program's page
// (ui/reader/pdfBook.ts). The build copies them from the installed pdfjs-dist; the development server
// serves them from there.
import { cpSync, createReadStream, existsSync, statSync } from 'node:fs'
import { dirname, join, normalize, resolve } from 'node:path'
import { createRequire } from 'node:module'
import type { Plugin } from 'vite'

export const PDFJS_DATA_FOLDERS = ['cmaps', 'standard_fonts', 'wasm', 'iccs']

function packageFolder(): string {
  return dirname(createRequire(import.meta.url).resolve('pdfjs-dist/package.json'))
}

export function pdfjsData(): Plugin {
  let outDir = ''
  return {
    name: 'tomelin-pdfjs-data',
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir)
    },
    writeBundle() {
      const from = packageFolder()
      for (const folder of PDFJS_DATA_FOLDERS) {
        if (existsSync(join(from, folder))) cpSync(join(from, folder), join(outDir, 'pdfjs', folder), { recursive: true })
      }
    },
    configureServer(server) {
      const from = packageFolder()
      server.middlewares.use('/pdfjs/', (req, res, next) => {
        const path = normalize(decodeURIComponent((req.url ?? '').split('?')[0])).replace(/^(\.\.[/\\])+/, '')
        const file = join(from, path)
        const folder = path.split(/[/\\]/).find(Boolean)
        if (!folder || !PDFJS_DATA_FOLDERS.includes(folder) || !file.startsWith(from) || !existsSync(file) || !statSync(file).isFile())
          return next()
        if (file.endsWith('.wasm')) res.setHeader('Content-Type', 'application/wasm')
        createReadStream(file).pipe(res)
      })
    },
  }
}
