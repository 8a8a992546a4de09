// The page's first script (shell/main.tsx) is small: it starts the first screen's call and then imports
// the interface's code. The built page runs it as soon as it has arrived (async: it waits neither for the
// style sheets nor for the interface's code to compile), and so that the interface's code downloads beside
// it instead of after it, the page names that code in its head: a module preload for each of its scripts
// and a style sheet link for each of its style sheets (the import then finds them loaded and adds nothing).
// The interface font's basic Latin part is preloaded as well: it then arrives before the first screen is
// laid out, which would otherwise be laid out again when the font comes in.
import type { HtmlTagDescriptor, Plugin } from 'vite'

type Chunk = { fileName: string; imports: string[]; facadeModuleId?: string | null; viteMetadata?: { importedCss: Set<string> } }
type Asset = { fileName: string; originalFileNames?: string[] }

// The interface font (shell/mountApp.tsx imports it), in its basic Latin part.
export const START_FONTS = ['@fontsource-variable/manrope/files/manrope-latin-wght-normal.woff2']

/** `moduleSuffix` ends the path of the module the first script imports; `fonts` end the font files' paths. */
export function preloadStart(moduleSuffix: string, fonts: string[] = []): Plugin {
  return {
    name: 'tomelin-preload-start',
    apply: 'build',
    transformIndexHtml: {
      order: 'post',
      handler(html, ctx) {
        const { bundle, chunk: entry } = ctx
        if (!bundle || !entry) return
        const chunks = new Map(
          Object.values(bundle)
            .filter((c) => c.type === 'chunk')
            .map((c) => [c.fileName, c as unknown as Chunk]),
        )
        const start = entry.dynamicImports.map((f) => chunks.get(f)).find((c) => c?.facadeModuleId?.endsWith(moduleSuffix))
        if (!start) return
        // The start chunk and every chunk it imports statically, depth first, each once.
        const scripts: string[] = []
        const styles: string[] = []
        const visit = (name: string) => {
          const c = chunks.get(name)
          if (!c || scripts.includes(name) || name === entry.fileName || entry.imports.includes(name)) return
          scripts.push(name)
          for (const css of c.viteMetadata?.importedCss ?? []) if (!styles.includes(css)) styles.push(css)
          c.imports.forEach(visit)
        }
        visit(start.fileName)
        const fontFiles = Object.values(bundle)
          .filter((a) => a.type === 'asset')
          .map((a) => a as unknown as Asset)
          .filter((a) => a.originalFileNames?.some((name) => fonts.some((font) => name.endsWith(font))))
          .map((a) => a.fileName)
        if (fontFiles.length !== fonts.length) throw new Error(`Fonts to preload not found in the build: ${fonts.join(', ')}`)
        const href = (file: string) => `/${file}`
        const entryTag = `<script type="module" crossorigin src="${href(entry.fileName)}"></script>`
        if (!html.includes(entryTag)) throw new Error(`The page does not load its first script as expected: ${entryTag}`)
        const tags = [
          ...scripts.map((f): HtmlTagDescriptor => ({
            tag: 'link',
            attrs: { rel: 'modulepreload', crossorigin: true, href: href(f) },
            injectTo: 'head',
          })),
          ...fontFiles.map((f): HtmlTagDescriptor => ({
            tag: 'link',
            attrs: { rel: 'preload', as: 'font', type: 'font/woff2', crossorigin: true, href: href(f) },
            injectTo: 'head',
          })),
          ...styles.map((f): HtmlTagDescriptor => ({
            tag: 'link',
            attrs: { rel: 'stylesheet', crossorigin: true, href: href(f) },
            injectTo: 'head',
          })),
        ]
        return { html: html.replace(entryTag, entryTag.replace('<script ', '<script async ')), tags }
      },
    },
  }
}
