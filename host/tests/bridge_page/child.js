// A frame other than the top one: its message must never be carried out or answered.
window.webkit.messageHandlers.tomelin.postMessage(
  JSON.stringify({ name: 'plugin:fs|write_text_file', args: { path: 'from-child.txt', contents: 'child' } }),
);
