import { resolve } from 'node:path'
import { defineConfig } from 'vitest/config'

// End-to-end tests: the real core in browser mode (tomelin-cli serve), driven in headless Chromium.
// They live in ../e2e and borrow this folder's packages.
export default defineConfig({
  root: resolve(import.meta.dirname, '..'),
  resolve: { alias: { 'playwright-core': resolve(import.meta.dirname, 'node_modules/playwright-core') } },
  test: {
    include: ['e2e/**/*.e2e.ts'],
    globalSetup: ['e2e/cloudSetup.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
})
