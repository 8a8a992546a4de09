// Loaded first by the benchmark's copy of a page: when the element named by this script's data-awaited
// first appears, it notes the wall-clock time of the next frame in the data folder (drawn-at.txt).
const awaited = document.currentScript.dataset.awaited
let noted = false
function check(observer) {
  if (noted || !document.querySelector(awaited)) return
  noted = true
  observer?.disconnect()
  requestAnimationFrame(() => {
    const at = String(Date.now())
    window.webkit.messageHandlers.tomelin.postMessage(
      JSON.stringify({ name: 'plugin:fs|write_text_file', args: { path: 'drawn-at.txt', contents: at } }),
    )
  })
}
const observer = new MutationObserver(() => check(observer))
observer.observe(document, { childList: true, subtree: true })
check(observer)
