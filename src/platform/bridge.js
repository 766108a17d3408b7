// The page's way to the native side, put on window before any page script
// runs: invoke (a command and its arguments; resolves with the JSON result,
// rejects with the backend's failure: its text, or {message, kind} for a
// failure the page acts on), listen (a named event; resolves with the
// unlisten function), the web view's zoom and the file dialog. Inside the
// window it rides on the web view's script messages; in the loopback host on
// HTTP requests and one event stream.
(() => {
  if (window.__TOVRIN_INTERNALS__) return;
  const listeners = new Map();
  const pending = new Map();
  let nextId = 1;

  const dispatchEvent = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of [...set]) {
      try {
        handler({ event, payload });
      } catch (e) {
        console.error(e);
      }
    }
  };

  const settle = (id, ok, value) => {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    ok ? p.resolve(value) : p.reject(value);
  };

  let send;
  const webkit = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.tovrin;
  if (webkit) {
    // Replies and events come back in one ordered batch at a time. The
    // arguments go as a text of their own, read as a request's body is.
    send = (kind, name, args) =>
      new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        webkit.postMessage(JSON.stringify({ kind, id, name, args: JSON.stringify(args) }));
      });
    // Each key press and button press the page sees: the window holds a
    // click until the page has seen the keys typed before it, and a key
    // until it has seen the click before it.
    window.addEventListener('keydown', () => webkit.postMessage('{"kind":"key"}'), true);
    window.addEventListener('mousedown', () => webkit.postMessage('{"kind":"press"}'), true);
    window.__TOVRIN_DELIVER__ = (batch) => {
      for (const m of batch) {
        if (m.event !== undefined) dispatchEvent(m.event, m.payload);
        else settle(m.id, m.ok, m.value);
      }
    };
  } else {
    const key = new URLSearchParams(location.hash.slice(1)).get('key') || '';
    const headers = { Authorization: 'Bearer ' + key, 'Content-Type': 'application/json' };
    const post = async (path, body) => {
      const r = await fetch(path, { method: 'POST', headers, body: JSON.stringify(body) });
      const value = await r.json();
      if (r.ok) return value;
      throw value;
    };
    send = (kind, name, args) => {
      if (kind === 'invoke') return post('/__shell/invoke/' + encodeURIComponent(name), args);
      if (kind === 'zoom') {
        document.documentElement.style.zoom = String(args.factor);
        return Promise.resolve(null);
      }
      return post('/__shell/dialog/open', args);
    };
    const names = new Set();
    let source = null;
    const connect = () => {
      source = new EventSource('/__shell/events?key=' + encodeURIComponent(key));
      source.onmessage = (m) => dispatchEvent('message', JSON.parse(m.data));
      for (const n of names) source.addEventListener(n, (m) => dispatchEvent(n, JSON.parse(m.data)));
    };
    connect();
    window.__TOVRIN_WATCH__ = (name) => {
      if (names.has(name)) return;
      names.add(name);
      source.addEventListener(name, (m) => dispatchEvent(name, JSON.parse(m.data)));
    };
  }

  const listen = (event, handler) => {
    if (!listeners.has(event)) listeners.set(event, new Set());
    listeners.get(event).add(handler);
    if (window.__TOVRIN_WATCH__) window.__TOVRIN_WATCH__(event);
    return Promise.resolve(() => {
      const set = listeners.get(event);
      if (set) set.delete(handler);
    });
  };

  Object.defineProperty(window, '__TOVRIN_INTERNALS__', {
    value: Object.freeze({
      invoke: (cmd, args) => send('invoke', cmd, args === undefined ? {} : args),
      listen,
      setZoom: (factor) => send('zoom', null, { factor }),
      openFileDialog: (options) => send('dialog', null, options || {}),
    }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
