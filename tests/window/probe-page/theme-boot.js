document.title += ' boot';
