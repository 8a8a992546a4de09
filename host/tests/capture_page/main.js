// Calls the host's own commands from the top frame and writes what they answered to host-results.json.
// The number of the last event sent before each answer is left out of the answers recorded.
const call = async (name, args = {}) => {
  const { lastEvent, ...answer } = JSON.parse(
    await window.webkit.messageHandlers.tomelin.postMessage(JSON.stringify({ name, args })),
  );
  return answer;
};

// The size written in the JPEG's frame header.
const jpegSize = (bytes) => {
  for (let i = 2; i + 9 < bytes.length; ) {
    if (bytes[i] !== 0xff) return 'no frame';
    const marker = bytes[i + 1];
    if (marker >= 0xc0 && marker <= 0xc3) return `${(bytes[i + 7] << 8) | bytes[i + 8]}x${(bytes[i + 5] << 8) | bytes[i + 6]}`;
    i += 2 + ((bytes[i + 2] << 8) | bytes[i + 3]);
  }
  return 'no frame';
};

const results = {};
let capture = await call('capture_page');
if (capture.ok) {
  const bytes = Uint8Array.from(atob(capture.result), (c) => c.charCodeAt(0));
  capture = {
    ok: true,
    bytes: capture.bytes === true,
    jpeg: bytes[0] === 0xff && bytes[1] === 0xd8,
    size: jpegSize(bytes),
    view: `${Math.round(innerWidth * devicePixelRatio)}x${Math.round(innerHeight * devicePixelRatio)}`,
  };
}
results.capture = capture;
results.developerCopy = await call('is_developer_copy');
results.updateReady = await call('update_ready');
results.notYoutube = await call('open_in_mini_browser', {
  url: 'http://www.youtube.com/watch?v=abcdef',
  width: 420,
  height: 640,
  x: 0,
  y: 0,
});
await call('plugin:fs|write_text_file', { path: 'host-results.json', contents: JSON.stringify(results) });
// Last: hand over to the installed copy, as the update notice's "Restart" does. The program closes itself.
const restart = await call('restart_into_update');
if (!restart.ok) await call('plugin:fs|write_text_file', { path: 'restart-failed.txt', contents: restart.error });
