// @vitest-environment jsdom
import { describe, expect, it } from 'vitest'
import { settingsLine, type RetainConfig, type RetainKind } from './retain'
import { speakWords } from './speak'

function words(html: string): string[] {
  document.body.innerHTML = html
  return speakWords(Array.from(document.querySelectorAll('[data-speak]')))
}

describe('the words read aloud from the program’s own texts', () => {
  it.each([
    ['a card side gets its period', '<span data-speak>What starts a habit</span>', ['What', 'starts', 'a', 'habit.']],
    ['ending marks are kept', '<span data-speak>Why?</span><span data-speak>“So it goes.”</span>', ['Why?', '“So', 'it', 'goes.”']],
    ['blocks end sentences, inline text runs on', '<div data-speak><p>One</p><b>two</b> three</div>', ['One.', 'two', 'three.']],
    ['controls read their spoken text only', '<div data-speak>Pick <button data-speak-as="the button">Go</button><input></div>', ['Pick', 'the', 'button.']],
    ['hidden and skipped parts are left out', '<p data-speak>Keep <span aria-hidden="true">🔥</span><span data-speak-skip>skip</span>this</p>', ['Keep', 'this.']],
    ['before and after texts', '<span data-speak data-speak-before="Question:" data-speak-after="Think.">A or B</span>', ['Question:', 'A', 'or', 'B.', 'Think.']],
  ])('%s', (_, html, expected) => {
    expect(words(html)).toEqual(expected)
  })
})

describe('the Daroru Vuv menu line', () => {
  const kinds = ['mcq', 'truefalse', 'flashcards'].map((id, i) => ({ id, label: ['Multiple choice', 'True or false', 'Flashcards'][i] })) as RetainKind[]
  const config = (c: Partial<RetainConfig>) => ({ kinds: ['mcq'], when: 'every-page', everyN: 3, ...c }) as RetainConfig
  it.each([
    [config({}), 'Multiple choice · after every page'],
    [config({ kinds: ['truefalse', 'mcq'], when: 'every-n', everyN: 4 }), 'True or false, Multiple choice · every 4 pages'],
    [config({ kinds: ['mcq', 'truefalse', 'flashcards'], when: 'chapter-end' }), 'Multiple choice, True or false +1 more · at each chapter end'],
  ])('%#', (c, line) => {
    expect(settingsLine(c, kinds)).toBe(line)
  })
})
