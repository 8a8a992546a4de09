// The account in the real program: browser mode pointed at a real tomelin-cloud, driven in headless Chromium.
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import type { Browser, Page } from 'playwright-core'
import { sharedCloud } from './cloud'
import { launchBrowser, serve, type Served } from './harness'

let served: Served
let browser: Browser
let closeBrowser: () => Promise<void>

beforeAll(async () => {
  const cloud = await sharedCloud()
  served = await serve({ TOMELIN_CLOUD_URL: cloud.url, TOMELIN_CLOUD_KEY: cloud.key })
  ;({ browser, close: closeBrowser } = await launchBrowser())
}, 60000)

afterAll(async () => {
  await closeBrowser?.()
  await served?.stop()
})

async function openPage(): Promise<Page> {
  const context = await browser.newContext({ viewport: { width: 1100, height: 760 }, reducedMotion: 'reduce' })
  const page = await context.newPage()
  page.on('pageerror', (e) => console.error('page error:', e.message))
  await page.goto(served.url)
  return page
}

describe('Account', () => {
  it('signs up from the sign-in screen, shows the account in Settings, signs out and skips', async () => {
    const page = await openPage()
    await page.getByText('Create your account to keep your books, reading progress and streaks in sync on all your devices.').waitFor()
    const submit = page.locator('.sign-in-card button[type=submit]')
    await page.getByLabel('First name').fill('  Ann   Lee ')
    await page.getByLabel('Email').fill('ann@example.org')
    await page.getByLabel('Password').fill('1234567')
    expect(await submit.isDisabled()).toBe(true)
    await page.getByLabel('Password').fill('12345678')
    expect(await submit.textContent()).toBe('Create account')
    await submit.click()
    await page.waitForSelector('.library-page')
    expect(await served.invoke('account.firstName')).toBe('Ann Lee')

    // Settings shows the account, and its "Sign out" brings the sign-in screen back.
    await page.locator('.shelf-list, .empty-library').first().waitFor()
    if (await page.getByRole('dialog', { name: 'Welcome to Tomelin' }).count()) await page.keyboard.press('Escape')
    await page.getByRole('button', { name: 'Your menu' }).click()
    await page.getByRole('menuitem', { name: /Settings/ }).click()
    await page
      .getByText('Signed in as ann@example.org. Your books, reading progress and stats sync across your devices.')
      .waitFor()
    await page.getByRole('button', { name: 'Sign out' }).click()
    await page.getByText('Create your account to keep your books').waitFor()

    // Signing in with the wrong password shows the reader's text and keeps the form filled.
    await page.getByRole('tab', { name: 'Sign in' }).click()
    await page.getByText('Sign in to pick up where you left off on any device.').waitFor()
    await page.getByLabel('Email').fill('ann@example.org')
    await page.getByLabel('Password').fill('wrong password')
    await page.locator('.sign-in-card button[type=submit]').click()
    await page.getByText('That email and password don’t match. Check them and try again.').waitFor()
    expect(await page.getByLabel('Email').inputValue()).toBe('ann@example.org')

    // Skipping goes back to where the reader was, which now says the program works on this device only.
    await page.getByText('Skip for now and use the app on this device only').click()
    await page
      .getByText('You are using Tomelin on this device only. Sign in to keep your library and progress in sync on all your devices.')
      .waitFor()
    expect(await page.evaluate(() => localStorage.getItem('leafnest.localOnly'))).toBe('1')
  })
})
