// Builds the program's page and the progress test bed for the progress end-to-end tests, outside the tree.
import { tmpdir } from 'node:os'
import { resolve } from 'node:path'
import react from '@vitejs/plugin-react'
import { defineConfig } from 'vite'

export default defineConfig({
  root: resolve(import.meta.dirname, '../..'),
  plugins: [react()],
  base: '/',
  logLevel: 'warn',
  build: {
    outDir: process.env.TOMELIN_PROGRESS_DIST ?? resolve(tmpdir(), 'tomelin-progress-dist'),
    emptyOutDir: true,
    chunkSizeWarningLimit: 8192,
    rollupOptions: {
      input: {
        main: resolve(import.meta.dirname, '../../index.html'),
        progress: resolve(import.meta.dirname, 'progress.html'),
      },
    },
  },
})
