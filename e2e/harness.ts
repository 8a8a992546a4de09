// Starts the real program in browser mode (tomelin-cli serve) on a fresh application data folder and a
// headless Chromium to drive it.
import { type ChildProcess, spawn } from 'node:child_process'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join, resolve } from 'node:path'
import { type Browser, chromium, type Page } from 'playwright-core'

const root = resolve(import.meta.dirname, '..')

export interface Served {
  url: string // the printed address with its token
  origin: string
  token: string
  appData: string
  // Runs a core command as the page does; a failed command throws its error text.
  invoke<T = unknown>(name: string, args?: Record<string, unknown>): Promise<T>
  stop(): Promise<void>
}

// `env` adds to the program's environment (for example the cloud's address and key).
export async function serve(env: Record<string, string> = {}): Promise<Served> {
  const cli = process.env.TOMELIN_CLI ?? join(root, 'build/cli/tomelin-cli')
  const appData = mkdtempSync(join(tmpdir(), 'tomelin-e2e-'))
  const child: ChildProcess = spawn(cli, ['serve'], {
    env: { ...process.env, APPDATA: appData, TOMELIN_UI_DIR: join(root, 'ui/dist-e2e'), ...env },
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
    async invoke<T = unknown>(name: string, args: Record<string, unknown> = {}): Promise<T> {
      const response = await fetch(`${parsed.origin}/invoke`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${parsed.searchParams.get('token')}` },
        body: JSON.stringify({ name, args }),
      })
      const reply = (await response.json()) as { ok: boolean; result?: T; error?: string }
      if (!reply.ok) throw new Error(reply.error)
      return reply.result as T
    },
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

// Debian's Chromium, headless, with nothing that reaches for the network on its own. Playwright gives every
// launch a fresh profile folder of its own.
export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.TOMELIN_CHROMIUM ?? process.env.CHROMIUM ?? '/usr/bin/chromium',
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
}

export async function launchBrowser(): Promise<{ browser: Browser; close(): Promise<void> }> {
  const browser = await launchChromium()
  return {
    browser,
    async close() {
      await browser.close()
    },
  }
}

// Stops the page clock a second ahead of the page's time: from then on it moves only when the test moves it.
// A busy machine may let the running clock pass that second before the pause lands; then it tries again.
export async function pauseClock(page: Page): Promise<void> {
  for (;;) {
    try {
      await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000)
      return
    } catch (e) {
      if (!String(e).includes('to the past')) throw e
    }
  }
}

// Lets React render what the last timers and events scheduled (its scheduler runs on message events, which
// the page clock does not hold back).
export async function settle(page: Page): Promise<void> {
  for (let i = 0; i < 3; i++) {
    await page.evaluate(
      () =>
        new Promise<void>((done) => {
          const channel = new MessageChannel()
          channel.port1.onmessage = () => done()
          channel.port2.postMessage(0)
        }),
    )
  }
}
