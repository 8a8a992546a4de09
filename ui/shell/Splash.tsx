// The full-window splash shown until the start-up gate lets the library in.
export function Splash({ text }: { text: string }) {
  return (
    <div className="splash" role="status" aria-live="polite">
      <img className="splash-logo" src="/brand/tomely-logo.png" alt="" width={88} height={88} />
      <p>{text}</p>
    </div>
  )
}
