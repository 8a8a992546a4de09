import { resolve } from 'node:path'
import react from '@vitejs/plugin-react'
import { defineConfig } from 'vitest/config'
import { pdfjsData } from './pdfjsData.ts'
import { preloadStart, START_FONTS } from './preloadStart.ts'

// `vite build` writes the program's user interface to dist/. `vite build --mode e2e` writes the same
// interface plus the test bed pages (testbed/) to dist-e2e/, which only the end-to-end tests serve.
export default defineConfig(({ mode }) => ({
  plugins: [react(), pdfjsData(), preloadStart('/shell/mountApp.tsx', START_FONTS)],
  base: '/',
  build: {
    outDir: mode === 'e2e' ? 'dist-e2e' : 'dist',
    emptyOutDir: true,
    chunkSizeWarningLimit: 4096,
    rollupOptions: {
      input: {
        main: resolve(import.meta.dirname, 'index.html'),
        ...(mode === 'e2e' ? { shell: resolve(import.meta.dirname, 'testbed/shell.html') } : {}),
        ...(mode === 'e2e' ? { reader: resolve(import.meta.dirname, 'testbed/reader.html') } : {}),
        ...(mode === 'e2e' ? { foliate: resolve(import.meta.dirname, 'testbed/foliate.html') } : {}),
        ...(mode === 'e2e' ? { blank: resolve(import.meta.dirname, 'testbed/blank.html') } : {}),
      },
    },
  },
  test: {
    include: ['**/*.test.{ts,tsx}'],
    exclude: ['node_modules/**', 'dist/**', 'dist-e2e/**'],
  },
}))
