// The window test's menu page: every "menu" event the page hears, the cut,
// copy and paste the Edit menu's system items cause in the field, and the
// answers of the commands the test asks for in the address's fragment
// (#invoke=NAME&args=JSON), each as its JSON text (a failure as the value it
// was rejected with), shown as JSON in the title.
const bridge = window.__TOVRIN_INTERNALS__;
const log = JSON.parse(sessionStorage.getItem('menu-log') || '{"menu":[],"edit":[],"results":[]}');
const show = () => {
  sessionStorage.setItem('menu-log', JSON.stringify(log));
  document.title = JSON.stringify(log);
};
bridge.listen('menu', (e) => {
  log.menu.push(e.payload);
  show();
});
// Cut and copy carry the field's selected text, so Select All shows too.
const field = document.getElementById('field');
for (const kind of ['cut', 'copy', 'paste']) document.addEventListener(kind, () => {
  const selected = field.value.substring(field.selectionStart, field.selectionEnd);
  log.edit.push(kind === 'paste' ? kind : kind + ':' + selected);
  show();
});
let done = '';
const run = async () => {
  if (location.hash === done) return;
  done = location.hash;
  const p = new URLSearchParams(location.hash.slice(1));
  const name = p.get('invoke');
  if (!name) return;
  try {
    log.results.push(JSON.stringify(await bridge.invoke(name, JSON.parse(p.get('args') || '{}'))));
  } catch (e) {
    log.results.push({ error: e });
  }
  show();
};
window.addEventListener('hashchange', run);
field.focus();
show();
run();
