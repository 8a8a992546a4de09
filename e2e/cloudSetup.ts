// Global set-up of the end-to-end run: a folder for what the run shares between test files, and at the end
// the shared cloud server stopped (when a test started it) and the folder removed.
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import type { TestProject } from 'vitest/node'
import { type CloudRecord, cloudRecordFile } from './cloud'

declare module 'vitest' {
  export interface ProvidedContext {
    e2eRunFolder: string
  }
}

function alive(pid: number): boolean {
  try {
    process.kill(pid, 0)
    return true
  } catch {
    return false
  }
}

export default function setup(project: TestProject) {
  const runFolder = mkdtempSync(join(tmpdir(), 'tomelin-e2e-run-'))
  project.provide('e2eRunFolder', runFolder)
  return async () => {
    const recordFile = cloudRecordFile(runFolder)
    if (existsSync(recordFile)) {
      const { pid } = JSON.parse(readFileSync(recordFile, 'utf8')) as CloudRecord
      // SIGTERM stops the server, which stops its PostgreSQL before it exits.
      if (alive(pid)) process.kill(pid, 'SIGTERM')
      for (let waited = 0; alive(pid) && waited < 30_000; waited += 50) await new Promise((d) => setTimeout(d, 50))
    }
    rmSync(runFolder, { recursive: true, force: true })
  }
}
