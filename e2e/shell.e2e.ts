// The shell in the real program: browser mode with a fresh data folder, driven in headless Chromium.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { launchBrowser, pauseClock, serve, settle, type Served } from './harness'

let served: Served
let browser: Browser
let closeBrowser: () => Promise<void>

beforeAll(async () => {
  served = await serve()
  ;({ browser, close: closeBrowser } = await launchBrowser())
})

afterAll(async () => {
  await closeBrowser?.()
  await served?.stop()
})

async function invoke(name: string, args: Record<string, unknown> = {}) {
  const response = await fetch(`${served.origin}/invoke`, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${served.token}` },
    body: JSON.stringify({ name, args }),
  })
  return response.json()
}

function localToday(): string {
  const d = new Date()
  const two = (n: number) => String(n).padStart(2, '0')
  return `${d.getFullYear()}-${two(d.getMonth() + 1)}-${two(d.getDate())}`
}

async function openPage(path = '/', colorScheme: 'light' | 'dark' = 'light'): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1100, height: 760 }, colorScheme, reducedMotion: 'reduce' })
  const page = await context.newPage()
  page.on('pageerror', (e) => console.error('page error:', e.message))
  const url = new URL(served.url)
  await page.goto(`${served.origin}${path}${url.search}`)
  return page
}


describe('start-up and the daily goal', () => {
  it('shows the welcome dialog once, and saving writes one goal row for today', async () => {
    const page = await openPage()
    const dialog = page.getByRole('dialog', { name: 'Welcome to Tomelin' })
    await dialog.waitFor()
    await expect(dialog.getByRole('button', { name: '25 pages' }).getAttribute('aria-pressed')).resolves.toBe('true')
    await expect(dialog.getByRole('button', { name: '100 pages Bookworm · about an hour' }).count()).resolves.toBe(1)
    const field = dialog.getByRole('spinbutton')
    const start = dialog.getByRole('button', { name: 'Start reading' })
    await expect(field.inputValue()).resolves.toBe('25')
    for (const refused of ['0', '10001', '']) {
      await field.fill(refused)
      await expect(start.isDisabled()).resolves.toBe(true)
    }
    await dialog.getByRole('button', { name: '50 pages' }).click()
    await expect(field.inputValue()).resolves.toBe('50')
    await field.fill('12.6')
    await start.click()
    await dialog.waitFor({ state: 'detached' })

    const rows = await invoke('plugin:sql|select', {
      db: 'sqlite:leafnest.db',
      query: 'SELECT effective_date, pages FROM goal_log',
    })
    expect(rows).toMatchObject({ ok: true, result: [{ effective_date: localToday(), pages: 13 }] })

    await page.reload()
    await page.getByRole('heading', { name: 'Your shelf is waiting' }).waitFor()
    await expect(page.getByRole('dialog').count()).resolves.toBe(0)
    await page.context().close()
  })

  it('draws the library after a single call to the core', async () => {
    const context = await browser.newContext({ viewport: { width: 1100, height: 760 } })
    // The page notes each call it makes, and which were made when the library first appeared.
    await context.addInitScript(() => {
      const w = window as unknown as { calls: string[]; callsWhenDrawn?: string[] }
      w.calls = []
      const send = window.fetch.bind(window)
      window.fetch = (input, init) => {
        if (String(input).endsWith('/invoke')) w.calls.push(JSON.parse(String(init?.body)).name)
        return send(input, init)
      }
      new MutationObserver((_, observer) => {
        if (!document.querySelector('.empty-library, .shelf-list')) return
        w.callsWhenDrawn = [...w.calls]
        observer.disconnect()
      }).observe(document, { childList: true, subtree: true })
    })
    const page = await context.newPage()
    await page.goto(served.url)
    await page.getByRole('heading', { name: 'Your shelf is waiting' }).waitFor()
    const calls = await page.evaluate(() => (window as unknown as { callsWhenDrawn: string[] }).callsWhenDrawn)
    // The window's theme goes to the host without waiting for an answer.
    expect(calls.filter((name) => !name.startsWith('plugin:window|'))).toEqual(['library.view'])
    await context.close()
  })

  it('asks for the library before the interface code has loaded, and draws it without a splash', async () => {
    const context = await browser.newContext({ viewport: { width: 1100, height: 760 } })
    await context.addInitScript(() => {
      const w = window as unknown as { splashSeen: boolean }
      w.splashSeen = false
      new MutationObserver((_, observer) => {
        if (document.querySelector('.splash')) w.splashSeen = true
        if (document.querySelector('.shelf-list, .empty-library')) observer.disconnect()
      }).observe(document, { childList: true, subtree: true })
    })
    const page = await context.newPage()
    // React's code is held back until the library's view has fully arrived at the page.
    let viewAsked = false
    page.on('request', (r) => {
      if (r.url().endsWith('/invoke') && JSON.parse(r.postData() ?? '{}').name === 'library.view') viewAsked = true
    })
    const viewArrived = async () => {
      for (let i = 0; i < 200 && !viewAsked; i++) await new Promise((done) => setTimeout(done, 50))
      if (!viewAsked) return false
      await page.waitForFunction(() =>
        performance.getEntriesByType('resource').some((e) => e.name.endsWith('/invoke') && (e as PerformanceResourceTiming).responseEnd > 0),
      )
      return true
    }
    let heldReact = false
    let askedWhileHeld: Promise<boolean> | null = null
    await page.route('**/assets/*.js', async (route) => {
      if (heldReact) return route.continue()
      const response = await route.fetch()
      const body = await response.text()
      if (body.includes('react.dev/errors')) {
        heldReact = true
        askedWhileHeld ??= viewArrived()
        await askedWhileHeld
      }
      await route.fulfill({ response, body })
    })
    await page.goto(served.url)
    await page.locator('.shelf-list, .empty-library').first().waitFor()
    expect(heldReact).toBe(true)
    await expect(askedWhileHeld).resolves.toBe(true)
    await expect(page.evaluate(() => (window as unknown as { splashSeen: boolean }).splashSeen)).resolves.toBe(false)
    await page.unrouteAll({ behavior: 'ignoreErrors' })
    await context.close()
  })

  it('keeps the library on show and says so when a screen\'s code cannot be loaded', async () => {
    const context = await browser.newContext({ viewport: { width: 1100, height: 760 } })
    await context.route('**/assets/SettingsPage-*.js', (route) => route.abort())
    const page = await context.newPage()
    await page.goto(served.url)
    // The welcome dialog comes with the library's first drawing when no goal was ever set.
    await page.locator('.shelf-list, .empty-library').first().waitFor()
    if (await page.getByRole('dialog', { name: 'Welcome to Tomelin' }).count()) await page.keyboard.press('Escape')
    await page.getByRole('button', { name: 'Your menu' }).click()
    await page.getByRole('menuitem', { name: /Settings/ }).click()
    await page.getByText('This screen could not be loaded. Restart Tomelin and try again.').waitFor()
    await expect(page.locator('.library-page').count()).resolves.toBe(1)
    await page.getByRole('button', { name: 'Close', exact: true }).click()
    await page.getByText('This screen could not be loaded.', { exact: false }).waitFor({ state: 'detached' })
    await context.close()
  })

  it('Settings shows today\'s goal and saves a new one', async () => {
    const page = await openPage()
    await page.getByRole('button', { name: 'Your menu' }).click()
    await page.getByRole('menuitem', { name: /Settings/ }).click()
    await page.getByRole('heading', { name: 'Settings' }).waitFor()
    const field = page.getByLabel('Daily page goal')
    await expect.poll(() => field.inputValue()).toBe('13')
    await field.fill('40')
    await page.locator('section[aria-labelledby=settings-goal]').getByRole('button', { name: 'Save', exact: true }).click()
    await page.getByText('✓ Saved. Your goal today is 40 pages.').waitFor()
    const rows = await invoke('plugin:sql|select', { db: 'sqlite:leafnest.db', query: 'SELECT pages FROM goal_log' })
    expect(rows.result).toEqual([{ pages: 40 }])
    await page.context().close()
  })
})

describe('the keyboard shortcuts list', () => {
  it('opens anywhere with "?", the menu and the window event, and offers only keys that work', async () => {
    const page = await openPage()
    await page.getByRole('button', { name: 'Your menu' }).waitFor()
    const list = page.getByRole('dialog', { name: 'Keyboard shortcuts' })
    await page.keyboard.press('Shift+Slash')
    await list.waitFor()
    expect(await list.locator('h3').allTextContents()).toEqual([
      'Anywhere',
      'Library',
      'Reader: turning pages',
      'Reader: text and highlights',
      'Reader: tools',
      'RSVP (one word at a time)',
    ])
    const keys = await list.locator('kbd').allTextContents()
    for (const built of ['Ctrl+F', '/', 'Right-click', 'T', 'Ctrl+Z', 'P', 'L', 'Alt+click']) expect(keys).toContain(built)
    await page.keyboard.press('Shift+Slash')
    await list.waitFor({ state: 'detached' })

    await page.evaluate(() => window.dispatchEvent(new Event('tomely:shortcuts')))
    await list.waitFor()
    await page.keyboard.press('Escape')
    await list.waitFor({ state: 'detached' })

    await page.getByRole('button', { name: 'Your menu' }).click()
    await page.getByRole('menuitem', { name: /Keyboard shortcuts/ }).click()
    await list.waitFor()
    await page.keyboard.press('Escape')

    // On the Settings screen too, but not while typing in a field.
    await page.getByRole('button', { name: 'Your menu' }).click()
    await page.getByRole('menuitem', { name: /Settings/ }).click()
    await page.getByLabel('Daily page goal').focus()
    await page.keyboard.press('Shift+Slash')
    await page.getByRole('button', { name: '← Library' }).focus()
    expect(await list.count()).toBe(0)
    await page.keyboard.press('Shift+Slash')
    await list.waitFor()
    await page.context().close()
  })
})

describe('Settings while reading', () => {
  it('"Page colour" changes only the page colour of both copies of the reading settings', async () => {
    await invoke('reader.saveSettings', { text: JSON.stringify({ fontSize: 130, pageColor: 'dark' }) })
    const page = await openPage()
    await page.getByRole('button', { name: 'Your menu' }).click()
    await page.getByRole('menuitem', { name: /Settings/ }).click()
    const group = page.getByRole('group', { name: 'Page colour' })
    await group.getByText('Warm paper is like the cream page of a real book. Also in the reader under Aa.').waitFor()
    const choices = group.getByRole('button')
    await expect.poll(() => choices.allTextContents()).toEqual(['AaMatch app', 'AaWhite', 'AaWarm paper', 'AaDark'])
    expect(await group.getByRole('button', { name: /Dark/ }).getAttribute('aria-pressed')).toBe('true')

    await group.getByRole('button', { name: /Warm paper/ }).click()
    expect(await group.getByRole('button', { name: /Warm paper/ }).getAttribute('aria-pressed')).toBe('true')
    const stored = async () => JSON.parse((await invoke('settings.get', { key: 'reader_settings' })).result)
    await expect.poll(async () => (await stored()).pageColor).toBe('paper')
    expect((await stored()).fontSize).toBe(130)
    const local = await page.evaluate(() => JSON.parse(localStorage.getItem('leafnest.readerSettings') ?? '{}'))
    expect(local.pageColor).toBe('paper')
    await page.context().close()
  })
})

describe('appearance', () => {
  it('"Dark" sets the dark class and survives a reload without the token in the address', async () => {
    const page = await openPage()
    await page.getByRole('button', { name: 'Your menu' }).click()
    await page.getByRole('menuitem', { name: /Settings/ }).click()
    await page.getByRole('radio', { name: 'Dark' }).click()
    const dark = () => page.evaluate(() => document.documentElement.classList.contains('dark'))
    expect(await dark()).toBe(true)
    expect(await page.evaluate(() => document.documentElement.style.colorScheme)).toBe('dark')
    expect(await page.evaluate(() => localStorage.getItem('tomely.theme'))).toBe('dark')

    // The token is kept for the tab, so an address without it still reaches the program.
    await page.goto(`${served.origin}/`)
    await page.getByRole('heading', { name: 'Your shelf is waiting' }).waitFor()
    expect(await dark()).toBe(true)

    await page.getByRole('button', { name: 'Your menu' }).click()
    await page.getByRole('menuitem', { name: /Settings/ }).click()
    await page.getByRole('radio', { name: 'Match system' }).click()
    expect(await page.evaluate(() => localStorage.getItem('tomely.theme'))).toBe(null)
    expect(await dark()).toBe(false)
    // "Match system" follows the system preference as it changes.
    await page.emulateMedia({ colorScheme: 'dark' })
    await expect.poll(dark).toBe(true)
    await page.emulateMedia({ colorScheme: 'light' })
    await expect.poll(dark).toBe(false)
    await page.context().close()
  })
})

describe('tooltips', () => {
  it('appear after 350 ms, at once on keyboard focus, and hide on Escape', async () => {
    const context = await browser.newContext({ viewport: { width: 1100, height: 760 } })
    const page = await context.newPage()
    await page.clock.install()
    await page.goto(served.url)
    const button = page.getByRole('button', { name: 'Your menu' })
    await button.waitFor()
    // From here on the page's time moves only when the test moves it.
    await pauseClock(page)
    const tip = page.getByRole('tooltip')

    await button.hover()
    await page.clock.runFor(349)
    await settle(page)
    expect(await tip.count()).toBe(0)
    await page.clock.runFor(1)
    await settle(page)
    expect(await tip.textContent()).toBe('Your menu')
    // The native tooltip is gone; the name stays.
    expect(await button.getAttribute('title')).toBe(null)
    expect(await button.getAttribute('data-tip')).toBe('Your menu')
    const box = (await tip.boundingBox())!
    const target = (await button.boundingBox())!
    expect(box.y).toBeCloseTo(target.y + target.height + 8, 0)
    expect(box.x + box.width).toBeLessThanOrEqual(1100 - 8 + 0.5)

    await page.keyboard.press('Escape')
    await settle(page)
    expect(await tip.count()).toBe(0)

    // Keyboard focus shows the tip at once: the page clock stays still.
    await page.mouse.move(500, 500)
    for (let i = 0; i < 30; i++) {
      await page.keyboard.press('Tab')
      if (await button.evaluate((el) => el === document.activeElement)) break
    }
    await settle(page)
    expect(await tip.textContent()).toBe('Your menu')
    await context.close()
  })

  it('list the shortcuts of data-keys after the text', async () => {
    const page = await openPage('/testbed/shell.html')
    await page.getByRole('button', { name: 'Keys' }).hover()
    const tip = page.getByRole('tooltip')
    await tip.waitFor()
    expect(await tip.locator('kbd').allTextContents()).toEqual(['Ctrl', 'K', 'Shift', '?'])
    expect(await tip.innerText()).toMatch(/^Keyboard shortcuts/)
    await page.context().close()
  })
})

describe('dialogs, menus and notices', () => {
  it('Escape closes only the topmost of two dialogs', async () => {
    const page = await openPage('/testbed/shell.html')
    await page.getByRole('button', { name: 'Open first dialog' }).click()
    await page.getByRole('button', { name: 'Open second dialog' }).click()
    const first = page.getByRole('dialog', { name: 'First dialog' })
    const second = page.getByRole('dialog', { name: 'Second dialog' })
    await second.waitFor()
    await page.keyboard.press('Escape')
    await second.waitFor({ state: 'detached' })
    expect(await first.isVisible()).toBe(true)
    await page.keyboard.press('Escape')
    await first.waitFor({ state: 'detached' })

    // ✕ and a click on the backdrop close a dialog as well.
    await page.getByRole('button', { name: 'Open first dialog' }).click()
    await first.getByRole('button', { name: 'Close' }).click()
    await first.waitFor({ state: 'detached' })
    await page.getByRole('button', { name: 'Open first dialog' }).click()
    await page.mouse.click(10, 10)
    await first.waitFor({ state: 'detached' })
    await page.context().close()
  })

  it('menus open from "⋯" and on right-click, and close on Escape and outside clicks', async () => {
    const page = await openPage('/testbed/shell.html')
    const menu = page.getByRole('menu', { name: 'Card menu' })

    await page.getByTestId('card').click({ button: 'right', position: { x: 40, y: 20 } })
    await menu.waitFor()
    expect(await menu.locator('.menu-heading').textContent()).toBe('Card')
    const cardBox = (await page.getByTestId('card').boundingBox())!
    const menuBox = (await menu.boundingBox())!
    expect(Math.abs(menuBox.x - (cardBox.x + 40))).toBeLessThan(1.5)
    expect(Math.abs(menuBox.y - (cardBox.y + 20))).toBeLessThan(1.5)
    await page.keyboard.press('Escape')
    await menu.waitFor({ state: 'detached' })

    await page.getByRole('button', { name: 'Card menu' }).click()
    await menu.waitFor()
    await page.mouse.click(900, 600)
    await menu.waitFor({ state: 'detached' })

    await page.getByRole('button', { name: 'Card menu' }).click()
    const remove = menu.getByRole('menuitem', { name: 'Remove' })
    expect(await remove.getAttribute('class')).toContain('danger')
    await remove.click()
    await menu.waitFor({ state: 'detached' })
    expect(await page.getByTestId('picked').textContent()).toBe('remove')
    await page.context().close()
  })

  it('corner notices stack at the lower right, newest at the bottom', async () => {
    const page = await openPage('/testbed/shell.html')
    const add = page.getByRole('button', { name: 'Add notice' })
    await add.click()
    await add.click()
    await page.getByText('Notice 2').waitFor()
    expect(await page.locator('.corner-notice').allTextContents()).toEqual(['Notice 1', 'Notice 2'])
    const stack = (await page.locator('#corner-notices').boundingBox())!
    expect(stack.y + stack.height).toBeCloseTo(760 - 64, 0)
    expect(stack.x + stack.width).toBeCloseTo(1100 - 16, 0)
    expect(await page.locator('#corner-notices').evaluate((el) => getComputedStyle(el).maxWidth)).toBe('320px')
    await page.context().close()
  })
})

describe('browser mode bridge', () => {
  it('refuses /invoke, /events and /data without the token', async () => {
    const body = JSON.stringify({ name: 'goals.has', args: {} })
    const post = (headers: Record<string, string>) =>
      fetch(`${served.origin}/invoke`, { method: 'POST', headers: { 'Content-Type': 'application/json', ...headers }, body })

    expect((await post({})).status).toBe(403)
    expect((await post({ Authorization: 'Bearer wrong' })).status).toBe(403)
    expect((await post({ Authorization: `Bearer ${served.token}`, Origin: 'http://example.com' })).status).toBe(403)
    expect((await fetch(`${served.origin}/events`)).status).toBe(403)
    expect((await fetch(`${served.origin}/data/leafnest.db`)).status).toBe(403)

    const allowed = await post({ Authorization: `Bearer ${served.token}` })
    expect(allowed.status).toBe(200)
    expect(await allowed.json()).toMatchObject({ ok: true, result: true })
  })
})
