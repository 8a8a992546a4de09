import { describe, expect, it } from 'vitest'
import { canSubmit, normaliseName } from './account'

describe('normaliseName', () => {
  it.each([
    ['  Mary \t  Ann  ', 'Mary Ann'],
    ['a'.repeat(50), 'a'.repeat(40)],
    ['   ', ''],
    [`${'a'.repeat(39)} b`, 'a'.repeat(39)],
  ])('%j → %j', (raw, name) => expect(normaliseName(raw)).toBe(name))
})

describe('canSubmit', () => {
  const form = { mode: 'signUp' as const, email: ' ann@example.org ', password: '12345678', name: 'Ann', busy: false }
  it('needs an address of the form a@b.c, 8 characters of password, a name on sign-up and no running request', () => {
    expect(canSubmit(form)).toBe(true)
    expect(canSubmit({ ...form, password: '1234567' })).toBe(false)
    expect(canSubmit({ ...form, email: 'ann@example' })).toBe(false)
    expect(canSubmit({ ...form, email: 'ann @example.org' })).toBe(false)
    expect(canSubmit({ ...form, name: '   ' })).toBe(false)
    expect(canSubmit({ ...form, mode: 'signIn', name: '' })).toBe(true)
    expect(canSubmit({ ...form, busy: true })).toBe(false)
  })
})
