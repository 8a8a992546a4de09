// The curl's two GLSL programs. The page program bends the grid round a cylinder as curlMath's bend and
// perspective do and shades it as shade does; the shadow program darkens the uncovered page beyond the
// fold. Positions are in window units of the sheet (W × H), y downwards. The radius, shared by both
// stages of the page program, has one precision in both.

const FOLD = `
uniform vec2 uSize;
uniform vec2 uNormal;
uniform float uOffset;
uniform mediump float uRadius;
uniform float uMirror;
`

export const PAGE_VERTEX = `
precision highp float;
attribute vec2 aGrid;
${FOLD}
varying vec2 vTex;
varying float vT;
const float PI = 3.14159265358979;
void main() {
  vec2 q = aGrid * uSize;
  if (uMirror > 0.5) q.x = uSize.x - q.x;
  float t = dot(q, uNormal) - uOffset;
  vec2 p = q;
  float h = 0.0;
  if (t > 0.0 && t < PI * uRadius) {
    float b = t / uRadius;
    p = q - uNormal * t + uNormal * uRadius * sin(b);
    h = uRadius * (1.0 - cos(b));
  } else if (t >= PI * uRadius) {
    p = q - uNormal * (2.0 * t - PI * uRadius);
    h = 2.0 * uRadius;
  }
  if (uMirror > 0.5) p.x = uSize.x - p.x;
  vec2 c = uSize * 0.5;
  p = c + (p - c) * 1600.0 / (1600.0 - h);
  gl_Position = vec4(2.0 * p.x / uSize.x - 1.0, 1.0 - 2.0 * p.y / uSize.y, -h / (2.0 * uRadius + 1.0) * 0.5, 1.0);
  vTex = aGrid;
  vT = t;
}
`

export const PAGE_FRAGMENT = `
precision mediump float;
uniform sampler2D uPicture;
uniform vec3 uPaper;
uniform mediump float uRadius;
uniform float uLift;
varying vec2 vTex;
varying float vT;
const float PI = 3.14159265358979;
void main() {
  vec3 picture = texture2D(uPicture, vTex).rgb;
  float b = clamp(vT / uRadius, 0.0, PI);
  vec3 colour;
  if (b <= PI * 0.5) {
    float s = 1.0 - 0.38 * sin(b);
    // Near the fold the lifted paper keeps light from the flat part.
    if (vT < 0.0) s *= 1.0 - 0.22 * uLift * exp(vT / (0.9 * uRadius));
    colour = picture * s;
  } else {
    // The back of the sheet: plain paper with the print faintly showing through.
    colour = mix(uPaper, picture, 0.1) * (0.72 + 0.28 * -cos(b));
  }
  gl_FragColor = vec4(colour, 1.0);
}
`

export const SHADOW_VERTEX = `
precision highp float;
attribute vec2 aQuad;
varying vec2 vQuad;
void main() {
  vQuad = aQuad;
  gl_Position = vec4(aQuad.x * 2.0 - 1.0, 1.0 - aQuad.y * 2.0, 0.0, 1.0);
}
`

export const SHADOW_FRAGMENT = `
precision highp float;
${FOLD}
uniform float uStrength;
varying vec2 vQuad;
void main() {
  vec2 q = vQuad * uSize;
  if (uMirror > 0.5) q.x = uSize.x - q.x;
  float t = dot(q, uNormal) - uOffset;
  float a = t > 0.0 ? uStrength * exp(-max(t - uRadius, 0.0) / (1.8 * uRadius)) : 0.0;
  gl_FragColor = vec4(0.0, 0.0, 0.0, a);
}
`
