// Builds the program's page and the reader test bed for the reader's end-to-end tests, outside the tree.
import { tmpdir } from 'node:os'
import { resolve } from 'node:path'
import react from '@vitejs/plugin-react'
import { defineConfig } from 'vite'
import { pdfjsData } from '../pdfjsData.ts'
import { preloadStart, START_FONTS } from '../preloadStart.ts'

export default defineConfig({
  root: resolve(import.meta.dirname, '..'),
  plugins: [react(), pdfjsData(), preloadStart('/shell/mountApp.tsx', START_FONTS)],
  base: '/',
  logLevel: 'warn',
  build: {
    outDir: process.env.TOMELIN_READER_DIST ?? resolve(tmpdir(), 'tomelin-reader-dist'),
    emptyOutDir: true,
    chunkSizeWarningLimit: 8192,
    rollupOptions: {
      input: {
        main: resolve(import.meta.dirname, '../index.html'),
        reader: resolve(import.meta.dirname, 'reader.html'),
        foliate: resolve(import.meta.dirname, 'foliate.html'),
      },
    },
  },
})
