// Drives the shell from inside the page and reports what it saw through the bridge.
const post = (message) => window.webkit.messageHandlers.bridge.postMessage(message);
const answer = (reply) => (reply.ok ? reply.value : Promise.reject(reply.error));
const invoke = async (command, args = {}) => answer(await post({ kind: 'invoke', command, args }));
const shell = async (op, args = {}) => answer(await post({ kind: 'shell', op, args }));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const failure = async (promise) => {
  try {
    await promise;
    return null;
  } catch (e) {
    return e;
  }
};

const events = [];
window.__quillonEvent = (e) => events.push(e);

// Calls every product command once, in the order and with the arguments the app plans, and
// reports each answer (or that none came within 20 s), then the events that arrived.
async function smoke() {
  const plan = await invoke('smoke_plan');
  const results = {};
  for (const { name, args } of plan) {
    for (const [key, value] of Object.entries(args)) {
      if (typeof value === 'string' && value.startsWith('$')) args[key] = await invoke(value.slice(1));
    }
    const timeout = sleep(20000).then(() => ({ timeout: true }));
    const answer = post({ kind: 'invoke', command: name, args }).then((reply) =>
      reply.ok ? { ok: true, value: reply.value } : { ok: false, error: reply.error },
    );
    results[name] = await Promise.race([answer, timeout]);
  }
  await sleep(300);
  await invoke('report', { results, events: events.slice() });
  if ((await invoke('await_quit')) === 'restart') await invoke('restart_app');
}

// The product's first moves: the stored key is read and Stop follows at once, each answer
// timed from the page's start; then the key is read once more.
async function keyring() {
  const timed = (command, args = {}) =>
    post({ kind: 'invoke', command, args }).then((reply) => ({ ...reply, at: performance.now() }));
  const asked = performance.now();
  const [key, stop] = await Promise.all([timed('get_secure_setting', { key: 'apiKey' }), timed('stop_translation')]);
  const sent = performance.now();
  const again = await timed('get_secure_setting', { key: 'apiKey' });
  await invoke('report', { asked, key, stop, again: { ...again, took: again.at - sent } });
  if ((await invoke('await_quit')) === 'restart') await invoke('restart_app');
}

// A sign-in's save of the account key, with Stop sent beside it and each answer timed from the
// page's start; then the key is read back.
async function keyringSave() {
  const timed = (command, args = {}) =>
    post({ kind: 'invoke', command, args }).then((reply) => ({ ...reply, at: performance.now() }));
  const asked = performance.now();
  const [save, stop] = await Promise.all([
    timed('set_secure_setting', { key: 'apiKey', value: 'the-new-account-key' }),
    timed('stop_translation'),
  ]);
  const read = await timed('get_secure_setting', { key: 'apiKey' });
  await invoke('report', { asked, save, stop, read });
  await endRun(await invoke('await_quit'));
}

// Two plays and a read of the stored key wait at the keyring's prompt when the run ends.
async function keyringClose() {
  const play = (text) => ({
    kind: 'invoke',
    command: 'tts_play',
    args: { text, language: 'de', voice: 'Maya', apiKey: '' },
  });
  const read = { kind: 'invoke', command: 'get_secure_setting', args: { key: 'apiKey' } };
  for (const message of [play('eins'), play('zwei'), read]) post(message).catch(() => {});
  const stop = await post({ kind: 'invoke', command: 'stop_translation', args: {} });
  await invoke('report', { stop });
  await endRun(await invoke('await_quit'));
}

// Runs each command the test hands over as soon as it comes, without waiting for the ones before
// it to answer (so that one can be sent while another waits at a keyring's dialog), and reports
// each answer with the time it took.
async function keyringSteps() {
  for (;;) {
    const step = await invoke('next_step');
    if (step.command === 'end') return endRun(step.ending);
    const sent = performance.now();
    post({ kind: 'invoke', command: step.command, args: step.args ?? {} }).then((reply) =>
      invoke('step_answer', {
        id: step.id,
        ok: reply.ok,
        value: reply.ok ? (reply.value ?? null) : null,
        error: reply.ok ? null : reply.error,
        took: performance.now() - sent,
      }),
    );
  }
}

// Ends the run as the test asks: "close" through the system's close flow (the shell asks the
// page, the page ends it with destroy), otherwise restart_app.
async function endRun(ending) {
  if (ending === 'close') {
    window.__quillonEvent = (e) => {
      if (e.event === 'window-close-requested') shell('window.destroy');
    };
    await shell('window.interceptClose', { enabled: true });
    await shell('window.close');
  } else {
    await invoke('restart_app');
  }
}

// Opens the save dialog (the test chooses), reports its answer and that the app still answers.
async function saveDialog() {
  const home = await invoke('home');
  const report = {};
  report.answer = await shell('dialog.save', { defaultPath: `${home}/café.txt` }).then(
    (value) => ({ ok: true, value }),
    (error) => ({ ok: false, error }),
  );
  report.echo = await invoke('echo', { after: 'save' });
  await invoke('report', report);
  if ((await invoke('await_quit')) === 'restart') await invoke('restart_app');
}

async function main() {
  const mode = await invoke('fixture_mode');
  if (mode === 'commands') return smoke();
  if (mode === 'keyring') return keyring();
  if (mode === 'keyring-save') return keyringSave();
  if (mode === 'keyring-close') return keyringClose();
  if (mode === 'keyring-steps') return keyringSteps();
  if (mode === 'save-dialog') return saveDialog();
  const root = document.getElementById('root');
  const report = {};
  report.viewport = [window.innerWidth, window.innerHeight];
  report.nonceStyleApplied = getComputedStyle(document.body).backgroundColor === 'rgb(10, 10, 15)';
  report.stylesheetApplied = getComputedStyle(root).color === 'rgb(1, 2, 3)';
  report.violationsAtLoad = [...window.__violations];

  // Without the response's nonce an inline style element is refused.
  const style = document.createElement('style');
  style.textContent = '#root { border-top: 7px solid red; }';
  document.head.appendChild(style);
  await sleep(50);
  report.unnoncedStyleBlocked = getComputedStyle(root).borderTopWidth !== '7px';

  // A base address, a form submission, an embedded object and a frame are all refused, also
  // from the page's own origin.
  const before = window.__violations.length;
  const base = document.createElement('base');
  base.href = '/elsewhere/';
  document.head.appendChild(base);
  const frame = document.createElement('iframe');
  frame.src = '/vite.svg';
  document.body.appendChild(frame);
  const object = document.createElement('object');
  object.data = '/vite.svg';
  object.type = 'image/svg+xml';
  document.body.appendChild(object);
  const form = document.createElement('form');
  form.action = '/vite.svg';
  form.target = '_blank';
  document.body.appendChild(form);
  form.submit();
  await sleep(300);
  report.refusedKinds = [...new Set(window.__violations.slice(before).map((v) => v.split(' ')[0]))].sort();
  for (const element of [base, frame, object, form]) element.remove();

  // Served files: every HTML response carries the policy with a nonce of its own; other files
  // carry none. Unknown paths fall back to the page shell.
  const served = async (path) => {
    const r = await fetch(path);
    const text = await r.text();
    return { csp: r.headers.get('content-security-policy'), type: r.headers.get('content-type'), text };
  };
  const first = await served('/index.html');
  const second = await served('/no/such/page');
  const css = await served('/assets/index-fixture.css');
  report.served = {
    htmlCsp: [first.csp, second.csp],
    htmlNonces: [first.text, second.text].map((t) => (t.match(/nonce="([^"]+)"/) || [])[1]),
    cssCsp: css.csp,
    cssType: css.type,
    cssText: css.text,
  };

  report.echo = await invoke('echo', { text: 'héllo ✓', n: 1.5 });
  for (let i = 0; i < 200 && events.length === 0; i++) await sleep(10);
  report.events = events.slice();
  report.unknownCommand = await failure(invoke('no_such_command'));
  report.refusedOp = await failure(shell('window.setAlwaysOnTop', { value: true }));
  report.refusedUrl = await failure(shell('shell.open', { url: 'file:///etc/hostname' }));
  report.openedUrl = await shell('shell.open', { url: 'https://example.com/a b?c=1&d=$(id)' });

  // Leaving the page's origin is refused (a loopback address: nothing real is ever contacted);
  // new windows are not opened.
  window.location.assign('http://127.0.0.1:65531/elsewhere');
  await sleep(300);
  report.locationAfterNavigation = window.location.href;
  report.windowOpen = window.open('http://127.0.0.1:65531/popup') === null;

  // One console message of each kind, for the check of what reaches the application's output.
  console.log('[DEBUG] fixture debug line');
  console.info('[FIXTURE] an info line');
  console.warn('[FIXTURE] a warning', { n: 1 });
  console.error('[FIXTURE] an error', new Error('boom'));
  setTimeout(() => {
    throw new Error('uncaught boom');
  });
  Promise.reject(new Error('rejected boom'));
  await sleep(100);

  const runs = Number(localStorage.getItem('lexaro.runs') || '0') + 1;
  localStorage.setItem('lexaro.runs', String(runs));
  report.runs = runs;

  await invoke('report', report);
  await endRun(await invoke('await_quit'));
}

main().catch((e) => invoke('report', { error: String(e) }));
