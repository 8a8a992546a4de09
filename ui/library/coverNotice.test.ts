import { describe, expect, it } from 'vitest'
import { coverNoticeTitle } from './coverNotice'

describe('cover notice', () => {
  it('counts the books without a cover', () => {
    expect(coverNoticeTitle(1)).toBe('1 book has no cover')
    expect(coverNoticeTitle(7)).toBe('7 books have no cover')
  })
})
