// The page's one way to the program, injected at document start into the
// embedded page: window.__KELO_HOST__ with invoke, listen and the current
// window's resize notification. The program answers calls through the
// message handler "kelo" and sends events by calling __KELO_DISPATCH__.
(() => {
  'use strict';
  if (window.top !== window || !location.href.startsWith('kelo://app/')) return;
  const channel = window.webkit.messageHandlers.kelo;
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  // Event name -> (listener id -> handler).
  const listeners = new Map();
  let nextListener = 1;

  const dispatch = (name, payloadText) => {
    const handlers = listeners.get(name);
    if (!handlers) return;
    const payload = parse(payloadText);
    for (const handler of [...handlers.values()]) {
      try {
        handler({ payload });
      } catch (error) {
        console.error(error);
      }
    }
  };
  Object.defineProperty(window, '__KELO_DISPATCH__', { value: dispatch });

  // Resolves with the command's result; rejects with its error text.
  const invoke = (cmd, args) =>
    channel.postMessage(stringify({ cmd: String(cmd), args: args ?? {} })).then((answerText) => {
      const answer = parse(answerText);
      if (answer.ok) return answer.value;
      throw answer.error;
    });

  // Resolves with the function that stops the handler.
  const listen = (name, handler) => {
    const key = String(name);
    const id = nextListener++;
    if (!listeners.has(key)) listeners.set(key, new Map());
    listeners.get(key).set(id, handler);
    return Promise.resolve(() => {
      const handlers = listeners.get(key);
      if (handlers) handlers.delete(id);
    });
  };

  const currentWindow = Object.freeze({
    // The handler gets {payload: {width, height}} in physical pixels.
    onResized: (handler) => listen('kelo://resized', handler),
  });

  const host = Object.freeze({ invoke, listen, currentWindow: () => currentWindow });
  Object.defineProperty(window, '__KELO_HOST__', { value: host, enumerable: true });

  // Tells the window once the page's first frames are drawn: it waits for
  // them outside the screen, so that even the first summon shows the page.
  const painted = () =>
    requestAnimationFrame(() =>
      requestAnimationFrame(() => {
        channel.postMessage(stringify({ painted: true })).catch(() => {});
      }),
    );
  if (document.readyState === 'complete') painted();
  else window.addEventListener('load', painted, { once: true });

  // A primary press in a drag region moves the window, except on the
  // controls inside it.
  window.addEventListener(
    'mousedown',
    (event) => {
      if (event.button !== 0 || !(event.target instanceof Element)) return;
      if (!event.target.closest('[data-kelo-drag-region]')) return;
      if (event.target.closest('input, button, textarea')) return;
      event.preventDefault();
      channel.postMessage(stringify({ drag: true })).catch(() => {});
    },
    true,
  );
})();
