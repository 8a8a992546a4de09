// Drives the desktop bridge from the top frame and writes what it saw to bridge-results.json.
// Every answer carries the number of the last event sent before it; it is checked apart and left out of
// the answers recorded.
let unnumbered = 0;
const numbered = async (name, args = {}) => {
  const answer = JSON.parse(await window.webkit.messageHandlers.tomelin.postMessage(JSON.stringify({ name, args })));
  if (!Number.isInteger(answer.lastEvent)) unnumbered++;
  return answer;
};
const call = async (name, args = {}) => {
  const { lastEvent, ...answer } = await numbered(name, args);
  return answer;
};

const events = [];
const eventNumbers = [];
let eventArrived;
const localChange = new Promise((resolve) => (eventArrived = resolve));
window.__tomelinHostEvent = (name, data, number) => {
  events.push(name);
  eventNumbers.push(number);
  if (name === 'local-change') eventArrived(number);
};

const loaded = (frame) => new Promise((resolve) => frame.addEventListener('load', resolve, { once: true }));
// A frame of the program's own pages. It is added here, after the listener, because a frame written in the
// page could finish loading before this deferred script runs, and its load would be missed.
const child = document.createElement('iframe');
child.id = 'child';
child.src = '/child.html';
const childLoaded = loaded(child);
document.body.append(child);

// Book documents arrive as blob: and srcdoc frames; the page's policy must keep their scripts from running.
let inlineScriptRan = false;
window.addEventListener('message', (e) => {
  if (e.data === 'inline script ran') inlineScriptRan = true;
});
const book = '<!doctype html><p>book</p><script>parent.postMessage("inline script ran", "*")</script>';
const srcdocFrame = document.createElement('iframe');
srcdocFrame.srcdoc = book;
const blobFrame = document.createElement('iframe');
blobFrame.src = URL.createObjectURL(new Blob([book], { type: 'text/html' }));
const framesLoaded = Promise.all([loaded(srcdocFrame), loaded(blobFrame)]);
document.body.append(srcdocFrame, blobFrame);

// Plenty of short-lived garbage, so the engine collects whatever nothing refers to: the page keeps no
// reference to the message handler, and every call below looks it up again.
const churn = () => {
  let kept = 0;
  for (let i = 0; i < 300; i++) kept += new Array(50_000).fill(i).length;
  return kept;
};

const write = await call('plugin:fs|write_text_file', { path: 'from-main.txt', contents: 'main' });
churn();
const refused = await call('plugin:fs|read_text_file', { path: '../outside.txt' });
const unknown = await call('no.such.command');
// Native services answered by the window.
const opener = await call('plugin:opener|open_url', { url: 'file:///etc/passwd' });
const dialog = await call('plugin:dialog|message', {});
const focused = await call('plugin:window|is_focused');
churn();
await call('plugin:window|set_theme', { theme: 'dark' });
const dark = await call('plugin:window|theme');
await call('plugin:window|set_theme', { theme: null });
const system = await call('plugin:window|theme');
churn();
const badTheme = await call('plugin:window|set_theme', { theme: 'sepia' });
// This write raises a core event before the page is ready: it must wait for "host.ready", which answers
// the number of the last event before those it delivers; the write's answer counts the event.
const put = await numbered('settings.put', { key: 'bridge_check', value: '1' });
const eventsBeforeReady = events.length;
const ready = await call('host.ready');
const changeNumber = await localChange;
const eventsInOrder =
  Number.isInteger(ready.result) && ready.result < changeNumber && changeNumber <= put.lastEvent &&
  eventNumbers.every((n, i) => Number.isInteger(n) && (i === 0 || n > eventNumbers[i - 1]));
const pageLoaded = document.readyState === 'complete' || new Promise((resolve) => window.addEventListener('load', resolve));
await Promise.all([childLoaded, framesLoaded, pageLoaded]);

// The program's own style sheet applies (it needs its type: the files are sent with "nosniff").
const styled = getComputedStyle(document.body).marginTop === '0px';
const results = { write, refused, unknown, eventsBeforeReady, events, eventsInOrder, unnumbered, inlineScriptRan, styled };
Object.assign(results, { opener, dialog, focused, dark, system, badTheme });
document.getElementById('state').textContent = 'done';
await call('plugin:fs|write_text_file', { path: 'bridge-results.json', contents: JSON.stringify(results) });
