// Starts the real program in browser mode (tomelin-cli serve) on a fresh application data folder and a
// headless Chromium to drive it.
import { type ChildProcess, spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { type Browser, chromium } from 'playwright-core'

const root = resolve(import.meta.dirname, '..')

export interface Served {
  url: string // the printed address with its token
  origin: string
  token: string
  appData: string
  stop(): Promise<void>
}

export async function serve(): Promise<Served> {
  const cli = process.env.TOMELIN_CLI ?? join(root, 'build/cli/tomelin-cli')
  const appData = mkdtempSync(join(tmpdir(), 'tomelin-e2e-'))
  const child: ChildProcess = spawn(cli, ['serve'], {
    env: { ...process.env, APPDATA: appData, TOMELIN_UI_DIR: join(root, 'ui/dist-e2e') },
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  let errors = ''
  child.stderr!.on('data', (d) => (errors += d))
  const url = await new Promise<string>((done, fail) => {
    let out = ''
    child.stdout!.on('data', (d) => {
      out += d
      const m = /^Tomelin is serving at (http:\/\/127\.0\.0\.1:\d+\/\?token=[0-9a-f]+)$/m.exec(out)
      if (m) done(m[1])
    })
    child.on('exit', (code) => fail(new Error(`tomelin-cli serve exited with ${code}: ${errors}`)))
  })
  const parsed = new URL(url)
  return {
    url,
    origin: parsed.origin,
    token: parsed.searchParams.get('token')!,
    appData,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((done) => child.once('exit', done))
        child.kill('SIGTERM')
        await exited
      }
      rmSync(appData, { recursive: true, force: true })
    },
  }
}

// Playwright gives every launch a fresh profile folder of its own.
export async function launchBrowser(): Promise<{ browser: Browser; close(): Promise<void> }> {
  const browser = await chromium.launch({
    executablePath: process.env.TOMELIN_CHROMIUM ?? '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  })
  return {
    browser,
    async close() {
      await browser.close()
    },
  }
}
