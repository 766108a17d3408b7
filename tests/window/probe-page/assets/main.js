document.title += ' main' + (window.__TOVRIN_INTERNALS__ ? ' bridge' : '');
