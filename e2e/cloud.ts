// One real tomelin-cloud (with its private PostgreSQL) for the whole end-to-end run. The first test file
// that asks for it starts it, detached, and writes where it serves into the run's folder; later files read
// that; the run's global teardown (cloudSetup.ts) stops it.
import { spawn } from 'node:child_process'
import { chmodSync, closeSync, existsSync, mkdirSync, openSync, readFileSync, renameSync, writeFileSync } from 'node:fs'
import { join, resolve } from 'node:path'
import { inject } from 'vitest'

const root = resolve(import.meta.dirname, '..')

export interface CloudServer {
  url: string
  key: string
}

export interface CloudRecord extends CloudServer {
  pid: number
}

export function cloudRecordFile(runFolder: string): string {
  return join(runFolder, 'cloud.json')
}

// The shared server's `ai` function answers from a scripted model (tomelin-cloud --ai-script): a list of
// answers, the first whose `match` occurs in the request being used.
function aiScriptFile(): string {
  return join(inject('e2eRunFolder'), 'cloud', 'ai-script.json')
}

export function scriptAi(answers: unknown[]): void {
  const file = aiScriptFile()
  writeFileSync(`${file}.new`, JSON.stringify(answers))
  renameSync(`${file}.new`, file)
}

export async function sharedCloud(): Promise<CloudServer> {
  const runFolder = inject('e2eRunFolder')
  const recordFile = cloudRecordFile(runFolder)
  if (existsSync(recordFile)) {
    const { url, key } = JSON.parse(readFileSync(recordFile, 'utf8')) as CloudRecord
    return { url, key }
  }
  const binary = process.env.TOMELIN_CLOUD ?? join(root, 'build/cloud/tomelin-cloud')
  if (!existsSync(binary)) throw new Error(`The cloud server is not built: ${binary}`)
  const folder = join(runFolder, 'cloud')
  mkdirSync(folder)
  // Started as root, the server runs PostgreSQL as an unprivileged user, who must pass through here.
  chmodSync(runFolder, 0o711)
  chmodSync(folder, 0o711)
  const log = join(runFolder, 'cloud.log')
  const out = openSync(log, 'w')
  writeFileSync(aiScriptFile(), '[]')
  const child = spawn(binary, ['serve', '--port', '0', '--data', join(folder, 'data'), '--ai-script', aiScriptFile()], {
    detached: true,
    stdio: ['ignore', out, out],
  })
  closeSync(out)
  child.unref()
  let exited: number | null = null
  child.once('exit', (code) => (exited = code ?? -1))
  for (let waited = 0; waited < 60_000; waited += 50) {
    const text = readFileSync(log, 'utf8')
    const address = /^Tomelin cloud is serving at (\S+)$/m.exec(text)
    const publishable = /^Publishable key: (\S+)$/m.exec(text)
    if (address && publishable) {
      const record: CloudRecord = { url: address[1], key: publishable[1], pid: child.pid! }
      writeFileSync(recordFile, JSON.stringify(record))
      return { url: record.url, key: record.key }
    }
    if (exited !== null) throw new Error(`tomelin-cloud exited with ${exited}: ${text}`)
    await new Promise((done) => setTimeout(done, 50))
  }
  throw new Error(`tomelin-cloud did not start: ${readFileSync(log, 'utf8')}`)
}
