// The page curl: a WebGL canvas over the book that shows a picture of the page flat (cover) and then
// curls it away (play). One per open book, on the reader's page container.

import {
  CURL_MS,
  DEFAULT_PAPER,
  ease,
  type Fold,
  foldAt,
  gridIndices,
  gridVertices,
  type Rect,
  SOFTWARE_GRID_COLUMNS,
  SOFTWARE_GRID_ROWS,
  shadowArea,
} from './curlMath'
import { PAGE_FRAGMENT, PAGE_VERTEX, SHADOW_FRAGMENT, SHADOW_VERTEX } from './shaders'

type Program = { program: WebGLProgram; uniforms: Record<string, WebGLUniformLocation | null>; attribute: number }

const UNIFORMS = ['uSize', 'uNormal', 'uOffset', 'uRadius', 'uMirror', 'uPicture', 'uPaper', 'uLift', 'uStrength']

function compile(gl: WebGLRenderingContext, vertexSource: string, fragmentSource: string, attribute: string): Program {
  const program = gl.createProgram()
  if (!program) throw new Error('program')
  for (const [type, source] of [
    [gl.VERTEX_SHADER, vertexSource],
    [gl.FRAGMENT_SHADER, fragmentSource],
  ] as const) {
    const shader = gl.createShader(type)
    if (!shader) throw new Error('shader')
    gl.shaderSource(shader, source)
    gl.compileShader(shader)
    if (!gl.getShaderParameter(shader, gl.COMPILE_STATUS)) throw new Error(gl.getShaderInfoLog(shader) || 'shader')
    gl.attachShader(program, shader)
  }
  gl.linkProgram(program)
  if (!gl.getProgramParameter(program, gl.LINK_STATUS)) throw new Error(gl.getProgramInfoLog(program) || 'program')
  const uniforms: Program['uniforms'] = {}
  for (const name of UNIFORMS) uniforms[name] = gl.getUniformLocation(program, name)
  return { program, uniforms, attribute: gl.getAttribLocation(program, attribute) }
}

// One pixel to read colours back from, kept for every cover (a new canvas each time costs more than the read).
let pixel: CanvasRenderingContext2D | null = null

/** The colour of the picture's pixel at (2, 2), 0..1 per channel. */
function paperOf(picture: ImageBitmap): [number, number, number] {
  try {
    if (!pixel) {
      const canvas = document.createElement('canvas')
      canvas.width = canvas.height = 1
      pixel = canvas.getContext('2d', { willReadFrequently: true })
    }
    const ctx = pixel
    if (!ctx) return DEFAULT_PAPER
    ctx.clearRect(0, 0, 1, 1)
    ctx.drawImage(picture, 2, 2, 1, 1, 0, 0, 1, 1)
    const [r, g, b] = ctx.getImageData(0, 0, 1, 1).data
    return [r / 255, g / 255, b / 255]
  } catch {
    return DEFAULT_PAPER
  }
}

// Whether WebGL is drawn by a processor emulating the GPU (SwiftShader in a browser without a GPU, Mesa's
// llvmpipe or softpipe on a desktop without one). There every pixel and every triangle of every frame is
// the processor's work, and the curl keeps its frame rate only with less of both: no multisampling, the
// coarser mesh, and while the sheet moves a canvas of fewer pixels (the flat cover keeps the picture's
// own). Asked once, of a throwaway context.
let softwareGl: boolean | null = null
function drawnInSoftware(): boolean {
  if (softwareGl !== null) return softwareGl
  softwareGl = false
  try {
    const gl = document.createElement('canvas').getContext('webgl')
    if (!gl) return softwareGl
    const info = gl.getExtension('WEBGL_debug_renderer_info')
    const renderer = String(gl.getParameter(info ? info.UNMASKED_RENDERER_WEBGL : gl.RENDERER) ?? '')
    softwareGl = /swiftshader|llvmpipe|softpipe|software/i.test(renderer)
    gl.getExtension('WEBGL_lose_context')?.loseContext()
  } catch {
    // Unknown: the context keeps its multisampling.
  }
  return softwareGl
}

// Canvas pixels per window unit while the sheet moves, where WebGL is drawn in software: a quarter of the
// pixels of a picture at one pixel per unit. The moving paper shows its print a little softer.
const SOFTWARE_MOVING_SCALE = 0.5

export class PageCurl {
  available = false
  readonly canvas: HTMLCanvasElement
  private container: HTMLElement
  private gl: WebGLRenderingContext | null = null
  private page: Program | null = null
  private shadow: Program | null = null
  private grid: WebGLBuffer | null = null
  private quad: WebGLBuffer | null = null
  // The fold and the shadow's part of the quad, worked out again each frame in the same objects.
  private fold: Fold = foldAt(0, 1, 1, 1)
  private shadowCorners = new Float32Array(10)
  private indices: WebGLBuffer | null = null
  private indexCount = 0
  private texture: WebGLTexture | null = null
  private picture: ImageBitmap | null = null
  private paper: [number, number, number] = DEFAULT_PAPER
  private size = { width: 0, height: 0 }
  // The picture's pixels, the canvas's size while it covers; the moving canvas is smaller where WebGL is
  // drawn in software.
  private pixels = { width: 0, height: 0 }
  private direction: 1 | -1 = 1
  private frame = 0
  private pendingEnd: (() => void) | null = null

  constructor(container: HTMLElement) {
    this.container = container
    const canvas = document.createElement('canvas')
    canvas.className = 'page-curl'
    canvas.setAttribute('aria-hidden', 'true')
    Object.assign(canvas.style, { position: 'absolute', zIndex: '10', pointerEvents: 'none', display: 'none' })
    this.canvas = canvas
    container.append(canvas)
    try {
      this.setUp()
      this.available = true
    } catch (e) {
      console.error('The 3D page turn is not available', e instanceof Error ? e.message : e)
      this.release()
    }
    canvas.addEventListener('webglcontextlost', () => {
      this.available = false
      this.finish()
    })
  }

  private setUp() {
    const software = drawnInSoftware()
    const gl = this.canvas.getContext('webgl', { premultipliedAlpha: true, antialias: !software, alpha: true })
    if (!gl) throw new Error('no WebGL context')
    this.gl = gl
    this.page = compile(gl, PAGE_VERTEX, PAGE_FRAGMENT, 'aGrid')
    this.shadow = compile(gl, SHADOW_VERTEX, SHADOW_FRAGMENT, 'aQuad')
    const [columns, rows] = software ? [SOFTWARE_GRID_COLUMNS, SOFTWARE_GRID_ROWS] : []
    this.grid = gl.createBuffer()
    gl.bindBuffer(gl.ARRAY_BUFFER, this.grid)
    gl.bufferData(gl.ARRAY_BUFFER, gridVertices(columns, rows), gl.STATIC_DRAW)
    this.quad = gl.createBuffer()
    gl.bindBuffer(gl.ARRAY_BUFFER, this.quad)
    gl.bufferData(gl.ARRAY_BUFFER, this.shadowCorners.byteLength, gl.DYNAMIC_DRAW)
    const indices = gridIndices(columns, rows)
    this.indices = gl.createBuffer()
    gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, this.indices)
    gl.bufferData(gl.ELEMENT_ARRAY_BUFFER, indices, gl.STATIC_DRAW)
    this.indexCount = indices.length
    this.texture = gl.createTexture()
  }

  /** Shows the picture flat over the rectangle (window units); false when there is no context. */
  cover(picture: ImageBitmap, rect: Rect): boolean {
    this.finish()
    this.picture?.close()
    this.picture = picture
    const gl = this.gl
    if (!gl || !this.available) return false
    this.paper = paperOf(picture)
    const box = this.container.getBoundingClientRect()
    this.size = { width: rect.right - rect.left, height: rect.bottom - rect.top }
    Object.assign(this.canvas.style, {
      left: `${rect.left - box.left}px`,
      top: `${rect.top - box.top}px`,
      width: `${this.size.width}px`,
      height: `${this.size.height}px`,
      display: 'block',
    })
    this.pixels = { width: picture.width, height: picture.height }
    this.fitCanvas(this.pixels)
    gl.bindTexture(gl.TEXTURE_2D, this.texture)
    gl.pixelStorei(gl.UNPACK_PREMULTIPLY_ALPHA_WEBGL, false)
    gl.texImage2D(gl.TEXTURE_2D, 0, gl.RGBA, gl.RGBA, gl.UNSIGNED_BYTE, picture)
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MIN_FILTER, gl.LINEAR)
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_MAG_FILTER, gl.LINEAR)
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_S, gl.CLAMP_TO_EDGE)
    gl.texParameteri(gl.TEXTURE_2D, gl.TEXTURE_WRAP_T, gl.CLAMP_TO_EDGE)
    this.direction = 1
    this.draw(0)
    return true
  }

  /** Curls the covering picture away; completes when the animation has ended (or was finished). */
  play(direction: 1 | -1): Promise<void> {
    this.stopFrames()
    this.settle()
    this.direction = direction
    if (!this.gl || !this.picture) {
      this.hide()
      return Promise.resolve()
    }
    if (drawnInSoftware()) {
      // The drawing buffer takes the new size at once, empty; the first frame's callback draws it before that
      // frame is painted.
      this.fitCanvas({
        width: Math.max(1, Math.round(this.size.width * SOFTWARE_MOVING_SCALE)),
        height: Math.max(1, Math.round(this.size.height * SOFTWARE_MOVING_SCALE)),
      })
    }
    return new Promise((resolve) => {
      this.pendingEnd = resolve
      let start: number | null = null
      const step = (now: number) => {
        start ??= now
        const s = Math.min(1, (now - start) / CURL_MS)
        this.draw(ease(s))
        if (s >= 1) this.finish()
        else this.frame = requestAnimationFrame(step)
      }
      this.frame = requestAnimationFrame(step)
    })
  }

  /** Ends a running play at once, as if it had reached its end. */
  finish() {
    if (!this.pendingEnd) return
    this.stopFrames()
    this.hide()
    // The hidden canvas takes the picture's size back now rather than when the next turn waits for its
    // cover (a new drawing buffer costs milliseconds); the next picture is most often the same size.
    this.fitCanvas(this.pixels)
    this.settle()
  }

  private stopFrames() {
    if (this.frame) cancelAnimationFrame(this.frame)
    this.frame = 0
  }

  private settle() {
    const end = this.pendingEnd
    this.pendingEnd = null
    end?.()
  }

  // A new size gives the canvas a new drawing buffer, the same size keeps the one it has.
  private fitCanvas({ width, height }: { width: number; height: number }) {
    if (this.canvas.width !== width) this.canvas.width = width
    if (this.canvas.height !== height) this.canvas.height = height
  }

  hide() {
    this.canvas.style.display = 'none'
    this.picture?.close()
    this.picture = null
  }

  destroy() {
    this.finish()
    this.hide()
    this.release()
    this.canvas.remove()
  }

  private release() {
    const gl = this.gl
    this.available = false
    this.gl = null
    if (!gl) return
    for (const b of [this.grid, this.quad, this.indices]) if (b) gl.deleteBuffer(b)
    if (this.texture) gl.deleteTexture(this.texture)
    for (const p of [this.page, this.shadow]) if (p) gl.deleteProgram(p.program)
    gl.getExtension('WEBGL_lose_context')?.loseContext()
  }

  private setFold(p: Program, fold: Fold) {
    const gl = this.gl!
    const { width, height } = this.size
    const u = p.uniforms
    gl.uniform2f(u.uSize, width, height)
    gl.uniform2f(u.uNormal, fold.normal[0], fold.normal[1])
    gl.uniform1f(u.uOffset, fold.offset)
    gl.uniform1f(u.uRadius, fold.radius)
    gl.uniform1f(u.uMirror, fold.mirror)
  }

  private draw(progress: number) {
    const gl = this.gl
    if (!gl || !this.page || !this.shadow) return
    gl.viewport(0, 0, this.canvas.width, this.canvas.height)
    gl.clearColor(0, 0, 0, 0)
    gl.clearDepth(1)
    gl.clear(gl.COLOR_BUFFER_BIT | gl.DEPTH_BUFFER_BIT)

    // The shadow the lifted sheet throws on the page beneath: clear up to the fold line, so drawn only
    // over the part of the canvas past it.
    gl.disable(gl.DEPTH_TEST)
    gl.enable(gl.BLEND)
    gl.blendFunc(gl.ONE, gl.ONE_MINUS_SRC_ALPHA)
    gl.useProgram(this.shadow.program)
    const fold = foldAt(progress, this.direction, this.size.width, this.size.height, this.fold)
    this.setFold(this.shadow, fold)
    const corners = fold.shadow > 0 ? shadowArea(fold, this.size.width, this.size.height, this.shadowCorners) : 0
    if (corners) {
      gl.uniform1f(this.shadow.uniforms.uStrength, fold.shadow)
      gl.bindBuffer(gl.ARRAY_BUFFER, this.quad)
      gl.bufferSubData(gl.ARRAY_BUFFER, 0, this.shadowCorners)
      gl.enableVertexAttribArray(this.shadow.attribute)
      gl.vertexAttribPointer(this.shadow.attribute, 2, gl.FLOAT, false, 0, 0)
      gl.drawArrays(gl.TRIANGLE_FAN, 0, corners)
      gl.disableVertexAttribArray(this.shadow.attribute)
    }

    // The sheet itself.
    gl.disable(gl.BLEND)
    gl.enable(gl.DEPTH_TEST)
    gl.depthFunc(gl.LEQUAL)
    gl.useProgram(this.page.program)
    this.setFold(this.page, fold)
    const u = this.page.uniforms
    gl.uniform1f(u.uLift, fold.lift)
    gl.uniform3f(u.uPaper, ...this.paper)
    gl.activeTexture(gl.TEXTURE0)
    gl.bindTexture(gl.TEXTURE_2D, this.texture)
    gl.uniform1i(u.uPicture, 0)
    gl.bindBuffer(gl.ARRAY_BUFFER, this.grid)
    gl.enableVertexAttribArray(this.page.attribute)
    gl.vertexAttribPointer(this.page.attribute, 2, gl.FLOAT, false, 0, 0)
    gl.bindBuffer(gl.ELEMENT_ARRAY_BUFFER, this.indices)
    gl.drawElements(gl.TRIANGLES, this.indexCount, gl.UNSIGNED_SHORT, 0)
    gl.disableVertexAttribArray(this.page.attribute)
  }
}
