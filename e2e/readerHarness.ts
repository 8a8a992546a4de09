// What the reader's end-to-end tests share: the built test bed, browser mode (`tomelin-cli serve`) on a
// temporary data folder, books put straight into the library, and headless Chromium.
import { type ChildProcess, execFileSync, spawn } from 'node:child_process'
import { randomUUID } from 'node:crypto'
import { existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import type { Browser, Page } from 'playwright-core'
import { afterAll, beforeAll } from 'vitest'
import { scriptAi, sharedCloud } from './cloud'
import { launchChromium } from './harness'
import { type Chapter, epub } from './readerBooks'

const ROOT = resolve(import.meta.dirname, '..')
const UI = join(ROOT, 'ui')

function cliPath(): string {
  const candidates = [process.env.TOMELIN_CLI, join(ROOT, 'build/cli/tomelin-cli'), join(ROOT, 'build-reader/cli/tomelin-cli')]
  const found = candidates.find((p) => p && existsSync(p))
  if (!found) throw new Error('tomelin-cli is not built (./tomelin run builds it)')
  return found
}

let builtUi: string | null = null

// The newest change to the user interface's sources (built output and packages left out).
function newestSource(folder: string): number {
  let newest = 0
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    if (entry.name.startsWith('.') || ['node_modules', 'dist', 'dist-e2e'].includes(entry.name)) continue
    const path = join(folder, entry.name)
    newest = Math.max(newest, entry.isDirectory() ? newestSource(path) : statSync(path).mtimeMs)
  }
  return newest
}

// The program's page and the reader test bed: ui/dist-e2e when `./tomelin` built it after the last change
// to the interface, else a build of our own, once per test run.
export function buildReaderUi(): string {
  if (builtUi) return builtUi
  const shared = join(UI, 'dist-e2e')
  const page = join(shared, 'testbed/reader.html')
  const sources = newestSource(UI)
  if (existsSync(page) && statSync(page).mtimeMs > sources) return (builtUi = shared)
  const out = process.env.TOMELIN_READER_DIST ?? join(tmpdir(), `tomelin-reader-dist-${process.pid}`)
  if (!process.env.TOMELIN_READER_PREBUILT) {
    execFileSync('npx', ['vite', 'build', '--config', 'testbed/reader.vite.config.ts'], {
      cwd: UI,
      env: { ...process.env, TOMELIN_READER_DIST: out, VITE_CONFIG_NATIVE_IGNORE_WARNING: 'true' },
      stdio: 'pipe',
    })
  }
  builtUi = out
  return out
}

export interface Server {
  url: string // origin, e.g. http://127.0.0.1:4567
  token: string
  dataFolder: string
  invoke: <T = unknown>(name: string, args?: Record<string, unknown>) => Promise<T>
  stop: () => Promise<void>
  // Kills the program at once (SIGKILL), keeping its data folder for a program started on it again.
  kill?: () => Promise<void>
  appData?: string
}

// A program on a new data folder, or on the folder of one killed before; `env` adds to its environment.
export async function startServer(uiFolder: string, reuse?: string, env: Record<string, string> = {}): Promise<Server> {
  const appData = reuse ?? mkdtempSync(join(tmpdir(), 'tomelin-reader-e2e-'))
  const child: ChildProcess = spawn(cliPath(), ['serve', '--port', '0'], {
    env: { ...process.env, APPDATA: appData, TOMELIN_UI_DIR: uiFolder, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  const line = await new Promise<string>((ok, fail) => {
    let text = ''
    const timer = setTimeout(() => fail(new Error('tomelin-cli serve did not start: ' + text)), 20_000)
    child.stdout!.on('data', (d) => {
      text += String(d)
      const m = /Tomelin is serving at (\S+)/.exec(text)
      if (m) {
        clearTimeout(timer)
        ok(m[1])
      }
    })
    child.stderr!.on('data', (d) => (text += String(d)))
    child.on('exit', (code) => fail(new Error(`tomelin-cli serve exited (${code}): ${text}`)))
  })
  const address = new URL(line)
  const token = address.searchParams.get('token')!
  const url = address.origin
  const invoke = async <T,>(name: string, args: Record<string, unknown> = {}): Promise<T> => {
    const r = await fetch(`${url}/invoke`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
      body: JSON.stringify({ name, args }),
    })
    const reply = (await r.json()) as { ok: boolean; result?: T; error?: string }
    if (!reply.ok) throw new Error(reply.error)
    return reply.result as T
  }
  await invoke('plugin:sql|load', { db: 'sqlite:leafnest.db' })
  return {
    url,
    token,
    dataFolder: join(appData, 'app.leafnest.desktop'),
    invoke,
    stop: async () => {
      const exited = new Promise((r) => child.once('exit', r))
      child.kill('SIGTERM')
      await Promise.race([exited, new Promise((r) => setTimeout(r, 3000))])
      if (child.exitCode === null) child.kill('SIGKILL')
      rmSync(appData, { recursive: true, force: true })
    },
    kill: async () => {
      const exited = new Promise((r) => child.once('exit', r))
      child.kill('SIGKILL')
      await exited
    },
    appData,
  }
}

// A book row and its stored file, as an import would leave them.
export async function addBook(
  server: Server,
  { title, format, bytes, id = randomUUID() }: { title: string; format: string; bytes: Buffer | string; id?: string },
): Promise<string> {
  const fileName = `${title.replace(/\W+/g, '_')}.${format}`
  const stored = `books/${id}.${format}`
  mkdirSync(join(server.dataFolder, 'books'), { recursive: true })
  writeFileSync(join(server.dataFolder, stored), bytes)
  const now = new Date().toISOString()
  await server.invoke('plugin:sql|execute', {
    db: 'sqlite:leafnest.db',
    query:
      'INSERT INTO books (id, title, author, format, file_name, file_hash, file_size, stored_path, added_at, updated_at) ' +
      'VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $9)',
    values: [id, title, 'Test Author', format, fileName, id, Buffer.byteLength(bytes), stored, now],
  })
  return id
}

export function launch(): Promise<Browser> {
  return launchChromium()
}

// A page of the window's size whose script errors show in the test output.
async function newReaderPage(browser: Browser): Promise<Page> {
  const page = await browser.newPage({ viewport: { width: 1100, height: 760 } })
  page.on('pageerror', (e) => console.error('page error:', e.message))
  page.on('console', (m) => m.type() === 'error' && console.error('console:', m.text()))
  return page
}

// One program in browser mode and one Chromium for the tests of a file: started before them, stopped
// after them. The server answers once the program runs.
export function readerProgramForTests(): { server: Server; newPage: () => Promise<Page> } {
  let started: Server | null = null
  let browser: Browser | null = null
  beforeAll(async () => {
    started = await startServer(buildReaderUi())
    browser = await launch()
  }, 180_000)
  afterAll(async () => {
    await browser?.close()
    await started?.stop()
  })
  const live = () => {
    if (!started) throw new Error('The program has not started')
    return started
  }
  const server: Server = {
    get url() {
      return live().url
    },
    get token() {
      return live().token
    },
    get dataFolder() {
      return live().dataFolder
    },
    invoke: <T = unknown>(name: string, args?: Record<string, unknown>) => live().invoke<T>(name, args),
    stop: () => live().stop(),
  }
  return { server, newPage: () => newReaderPage(browser!) }
}

// Opens the reader test bed on a book and waits until its first page is shown.
export async function openReader(page: Page, server: Server, bookId: string, opening = 1): Promise<void> {
  if (opening === 1) await page.goto(`${server.url}/testbed/reader.html?token=${server.token}&book=${bookId}`)
  await page.waitForSelector(`body[data-reader-ready="${opening}"]`, { timeout: 60_000 })
  await page.waitForFunction(() => /Page [1-9]\d* of \d+/.test(document.querySelector('.reader-page-number')?.textContent ?? ''))
}

export async function pageNumber(page: Page): Promise<{ display: number; total: number }> {
  const text = (await page.textContent('.reader-page-number')) ?? ''
  const m = /Page (\d+) of (\d+)/.exec(text)
  if (!m) throw new Error(`No page number in "${text}"`)
  return { display: Number(m[1]), total: Number(m[2]) }
}

export async function waitForPage(page: Page, display: number): Promise<void> {
  await page.waitForFunction(
    (n) => new RegExp(`^Page ${n} of`).test(document.querySelector('.reader-page-number')?.textContent ?? ''),
    display,
    { timeout: 10_000 },
  )
}

export interface ProgramOptions {
  // A new reader signed up on the shared cloud server, whose scripted model gives `answers`.
  account?: { who: string; firstName?: string; answers?: unknown[] }
  env?: Record<string, string> // more of the program's environment
  goal?: number // today's goal in pages; having one also keeps the welcome dialog away
  // Settings and books, before the page loads.
  prepare?: (server: Server) => Promise<void>
  viewport?: { width: number; height: number }
  reducedMotion?: boolean
  pageClock?: boolean // the page's timers on the browser's clock, installed before the page loads
  dialogs?: boolean // the program's file dialogs answer what `answerDialogs` gave them, none at first
}

export interface Program {
  server: Server
  browser: Browser
  page: Page
  work: string // a folder of the test's own, removed with the program
  answerDialogs: (answers: unknown[]) => void
  stop: () => Promise<void>
}

// The program's own page in Chromium on a new data folder, its tracker's time moved with the test clock
// control (TOMELIN_TEST_CLOCK=1) so that no page waits 15 s: the library is shown.
export async function openProgram(options: ProgramOptions = {}): Promise<Program> {
  const { account, goal = 2, viewport = { width: 1100, height: 760 } } = options
  const work = mkdtempSync(join(tmpdir(), 'tomelin-e2e-work-'))
  const answersFile = join(work, 'dialog-answers.json')
  const answerDialogs = (answers: unknown[]) => writeFileSync(answersFile, JSON.stringify(answers))
  let server: Server | null = null
  let browser: Browser | null = null
  const stop = async () => {
    await browser?.close()
    await server?.stop()
    rmSync(work, { recursive: true, force: true })
  }
  try {
    const env: Record<string, string> = { TOMELIN_TEST_CLOCK: '1', ...options.env }
    if (options.dialogs) {
      answerDialogs([])
      env.TOMELIN_TEST_DIALOG_ANSWERS = answersFile
    }
    if (account) {
      const cloud = await sharedCloud()
      scriptAi(account.answers ?? [])
      Object.assign(env, { TOMELIN_CLOUD_URL: cloud.url, TOMELIN_CLOUD_KEY: cloud.key })
    }
    const started = (server = await startServer(buildReaderUi(), undefined, env))
    if (account) {
      const signed = await started.invoke<{ ok: boolean; message: string }>('account.signUp', {
        email: `${account.who}-${Date.now()}@example.org`,
        password: 'correct horse',
        ...(account.firstName ? { firstName: account.firstName } : {}),
      })
      if (!signed.ok) throw new Error(signed.message)
    }
    const opened = (browser = await launch())
    await started.invoke('goals.set', { pages: goal })
    await options.prepare?.(started)
    const page = await opened.newPage({ viewport, ...(options.reducedMotion ? { reducedMotion: 'reduce' as const } : {}) })
    page.on('pageerror', (e) => console.error('page error:', e.message))
    if (options.pageClock) await page.clock.install()
    await page.goto(`${started.url}/?token=${started.token}`)
    await page.locator('.library-page').waitFor()
    return { server: started, browser: opened, page, work, answerDialogs, stop }
  } catch (e) {
    await stop()
    throw e
  }
}

// Opens a book from its cover in the library and waits for its first page.
export async function openBook(page: Page, bookId: string): Promise<void> {
  await page.click(`[data-book-id="${bookId}"] .book-cover-button`)
  await waitForPage(page, 1)
}

// Imports one generated EPUB of `chapters` for each title, as the reader adding files would.
export async function importBooks(server: Server, titles: string[], chapters: Chapter[]): Promise<void> {
  const folder = mkdtempSync(join(tmpdir(), 'tomelin-e2e-books-'))
  try {
    const paths = titles.map((title, i) => {
      const path = join(folder, `book-${i}.epub`)
      writeFileSync(path, epub(title, chapters))
      return path
    })
    await server.invoke('library.import', { paths })
  } finally {
    rmSync(folder, { recursive: true, force: true })
  }
}
