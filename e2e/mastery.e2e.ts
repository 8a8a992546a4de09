// Mastery in the program, signed in to the shared cloud server whose scripted model maps chapters and scores
// teach-backs: the goal prompt when a book opens, the Book Map card after a finished chapter, and a
// teach-back explained on the Mastery screen and scored.
import type { Page } from 'playwright-core'
import { afterAll, beforeAll, describe, expect, it } from 'vitest'
import { epub, proseChapters } from './readerBooks'
import { addBook, openBook, openProgram, pageNumber, type Program, type Server } from './readerHarness'

let program: Program
let server: Server
let page: Page
let bookId: string

const idea = (title: string, page: number, forYou = '') => ({ title, detail: `${title}, explained.`, for_you: forYou, page, connects_to: [] })
const ANSWERS = [
  {
    match: 'teach-back',
    json: {
      score: 85,
      covered: [],
      missed: [],
      feedback: 'You explained why small steps work.',
    },
  },
  {
    match: 'You build a Book Map',
    json: { ideas: [idea('Start with tiny steps', 1, 'Try one tiny step at work.'), idea('Anchor habits to routines', 2)], core_message: 'Tiny steps grow.' },
  },
]

beforeAll(async () => {
  program = await openProgram({
    account: { who: 'mastery', firstName: 'Mae', answers: ANSWERS },
    prepare: async (server) => {
      await server.invoke('retain.setOn', { on: true })
      bookId = await addBook(server, { title: 'Tiny Steps', format: 'epub', bytes: epub('Tiny Steps', proseChapters(3, 2500)) })
    },
  })
  ;({ server, page } = program)
}, 240_000)

afterAll(() => program?.stop())

describe('Mastery while reading', () => {
  it('asks for the goal when the book opens, maps a finished chapter and scores its teach-back', async () => {
    await openBook(page, bookId)

    // The goal prompt: "Save my goal" waits for a goal; a preset fills it.
    const goal = page.locator('[role=dialog]', { hasText: 'Your reading goal' })
    await goal.waitFor()
    expect(await goal.textContent()).toContain('Why are you reading Tiny Steps?')
    const save = goal.locator('button', { hasText: 'Save my goal' })
    expect(await save.isDisabled()).toBe(true)
    await goal.locator('button', { hasText: 'Use it at work' }).click()
    await goal.getByPlaceholder("For example: I'll sleep without replaying the day, and enjoy my evenings again").fill('  Calmer Mondays ')
    await save.click()
    await goal.waitFor({ state: 'detached' })
    const stored = await server.invoke<{ state: { goal: string; vision: string; goalAskedAt: string } }>('mastery.view', { bookId })
    expect(stored.state.goal).toBe('Use it at work')
    expect(stored.state.vision).toBe('Calmer Mondays')
    await page.locator('button[aria-label="Reading goal"]').waitFor()

    // Reading on past the end of chapter 1 maps it and offers the teach-back.
    // The study reminder shows at once when a chapter is finished; the map card once the chapter is mapped.
    const card = page.getByTestId('book-map-card')
    const reminder = page.getByTestId('study-reminder-card')
    for (let turn = 0; turn < 8 && !(await reminder.isVisible()); turn++) {
      const before = await pageNumber(page)
      if (before.display >= before.total) break
      await page.locator('button[aria-label="Next page"]').dispatchEvent('click') // a card may cover it
      // A chapter may end inside a page, so the page number can stay the same across its end.
      await page.waitForFunction(
        (n) =>
          !!document.querySelector('[data-testid=study-reminder-card]') ||
          !new RegExp(`^Page ${n} of`).test(document.querySelector('.reader-page-number')?.textContent ?? ''),
        before.display,
      )
    }
    await reminder.waitFor()
    expect(await reminder.textContent()).toContain('Chapter 1')
    await card.waitFor({ timeout: 20_000 })
    expect(await card.textContent()).toContain('🎓 Chapter 1 is on your Book Map')
    await card.locator('button', { hasText: '✍ Explain it' }).click()

    const screen = page.locator('.mastery-screen')
    await screen.waitFor()
    expect(await screen.locator('h1').textContent()).toBe('🎓 Mastery · Tiny Steps')
    await screen.locator('.map-idea strong', { hasText: 'Start with tiny steps' }).first().waitFor()
    expect(await screen.locator('.mastery-card').nth(1).textContent()).toContain('Tiny steps grow.')
    const check = screen.locator('button', { hasText: 'Check my understanding' })
    const box = screen.getByPlaceholder('This chapter is about…')
    await box.fill('Start small and anchor it to routines.') // seven words
    expect(await check.isDisabled()).toBe(true)
    await box.fill('Start very small and anchor each habit to routines.')
    await check.click()
    const result = screen.locator('.teachback-result')
    await result.waitFor()
    expect(await result.locator('.score-badge').textContent()).toBe('85%')
    expect(await result.locator('.score-badge').getAttribute('class')).toContain('green')
    expect(await result.textContent()).toContain('You explained why small steps work.')

    await page.keyboard.press('Escape')
    await screen.waitFor({ state: 'detached' })
  })
})
