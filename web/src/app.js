// The gateway's live page: the tag list grouped by link and station, a trend
// of one tag, the links' health, and writes with a confirmation step. The
// first picture comes from /api/tags and /api/links; every change after
// that arrives on the /api/events stream. When the stream breaks (the
// gateway restarted, the network blinked) the page keeps trying and, once
// back, fetches the whole picture again.
'use strict';

const state = {
  instance: null,     // the gateway run the page shows; a new one means a new map
  writes: false,
  tags: new Map(),    // name -> {info, value, quality, ts, row}
  clockOffset: 0,     // gateway clock minus browser clock, in ms
  selected: null,     // tag shown in the trend
  plot: null,
  trend: [[], []],    // seconds, values
  trendWindowMs: 600000,
  source: null,
  session: null,      // {users, user, role, csrf, writes} from /api/session
};

const $ = (selector) => document.querySelector(selector);

function element(tag, attributes = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(attributes)) {
    if (key === 'class') node.className = value;
    else if (key === 'text') node.textContent = value;
    else node.setAttribute(key, value);
  }
  for (const child of children) if (child != null) node.append(child);
  return node;
}

// A number as the shortest text that reads back to it (3276.7), as the
// gateway publishes it; anything else as its text.
function formatValue(value) {
  if (value === null || value === undefined) return '—';
  return String(value);
}

function formatAge(ts) {
  if (!ts) return '—';
  const ms = Math.max(0, Date.now() + state.clockOffset - ts);
  if (ms < 10000) return (ms / 1000).toFixed(1) + ' s';
  if (ms < 120000) return Math.round(ms / 1000) + ' s';
  if (ms < 7200000) return Math.round(ms / 60000) + ' min';
  return Math.round(ms / 3600000) + ' h';
}

function formatMs(value) {
  if (value >= 100) return value.toFixed(0);
  return value >= 1 ? value.toFixed(1) : value.toFixed(3);
}

async function getJson(url) {
  const response = await fetch(url, { cache: 'no-store' });
  const body = await response.json();
  if (!response.ok) throw new Error(body.error || response.statusText);
  return body;
}

// ---- the tag list ------------------------------------------------------

function buildTags(tags) {
  const container = $('#tags');
  container.replaceChildren();
  state.tags.clear();
  const links = new Map();
  for (const tag of tags) {
    if (!links.has(tag.link)) links.set(tag.link, new Map());
    const stations = links.get(tag.link);
    if (!stations.has(tag.station)) stations.set(tag.station, []);
    stations.get(tag.station).push(tag);
  }
  for (const [link, stations] of links) {
    const section = element('section', { class: 'link', 'data-link': link },
      element('h2', {}, link, element('span', { class: 'health' })));
    for (const [station, list] of stations) {
      const body = element('tbody');
      for (const tag of list) body.append(buildRow(tag));
      section.append(element('div', { class: 'station', 'data-station': String(station) },
        element('h3', { text: 'station ' + station }),
        element('table', {},
          element('thead', {}, element('tr', {},
            ...['tag', 'address', 'value', 'unit', 'quality', 'age', ''].map((h) => element('th', { text: h })))),
          body)));
    }
    container.append(section);
  }
  applyFilter();
}

function buildRow(tag) {
  const name = element('button', { class: 'name', type: 'button', text: tag.name, title: 'show the trend' });
  name.addEventListener('click', () => selectTag(tag.name));
  const row = element('tr', { class: 'tag', 'data-tag': tag.name },
    element('td', {}, name),
    element('td', { class: 'address', text: tag.address + ':' + tag.type }),
    element('td', { class: 'value' }),
    element('td', { class: 'unit', text: tag.unit || '' }),
    element('td', { class: 'quality' }),
    element('td', { class: 'age' }),
    buildWriteCell(tag));
  const entry = { info: tag, value: null, quality: 'unknown', ts: 0, row };
  state.tags.set(tag.name, entry);
  applyTag(tag);
  return row;
}

function applyTag(update) {
  const entry = state.tags.get(update.name);
  if (!entry) return;
  entry.value = update.value;
  entry.quality = update.quality;
  entry.ts = update.ts;
  const row = entry.row;
  row.querySelector('.value').textContent = formatValue(update.value);
  const quality = row.querySelector('.quality');
  quality.textContent = update.quality;
  quality.title = update.error || '';
  row.querySelector('.age').textContent = formatAge(update.ts);
  row.className = 'tag q-' + update.quality + (state.selected === update.name ? ' selected' : '');
  row.dataset.quality = update.quality;
  if (state.selected === update.name) addTrendPoint(update);
}

function applyFilter() {
  const words = $('#filter').value.trim().toLowerCase();
  let shown = 0;
  for (const entry of state.tags.values()) {
    const visible = !words || entry.info.name.toLowerCase().includes(words);
    entry.row.hidden = !visible;
    if (visible) shown++;
  }
  for (const group of document.querySelectorAll('.station, section.link')) {
    group.hidden = !group.querySelector('tr.tag:not([hidden])');
  }
  $('#no-match').hidden = shown > 0 || state.tags.size === 0;
}

// ---- writes ------------------------------------------------------------

function buildWriteCell(tag) {
  const cell = element('td', { class: 'write' });
  if (!tag.writable) return cell;
  if (!state.writes) {
    const why = state.session && state.session.users ? 'your user may only read'
      : 'start the gateway with --http-writes to write from here';
    cell.append(element('span', { class: 'muted', text: 'writable', title: why }));
    return cell;
  }
  const input = element('input', { type: 'text', 'aria-label': 'value for ' + tag.name, placeholder: 'value' });
  const button = element('button', { type: 'button', class: 'write-start', text: 'Write…' });
  const confirmBox = element('span', { class: 'confirm', hidden: '' });
  const result = element('span', { class: 'write-result' });
  button.addEventListener('click', () => {
    const text = input.value.trim();
    if (text === '') { input.focus(); return; }
    confirmBox.replaceChildren(
      'Write ' + text + ' to ' + tag.name + '? ',
      confirmButton('Confirm', 'write-confirm', () => sendWrite(tag, text, input, button, confirmBox, result)),
      confirmButton('Cancel', 'write-cancel', () => closeConfirm(input, button, confirmBox)));
    confirmBox.hidden = false;
    input.disabled = true;
    button.hidden = true;
  });
  input.addEventListener('keydown', (event) => { if (event.key === 'Enter') button.click(); });
  cell.append(input, button, confirmBox, result);
  return cell;
}

function confirmButton(text, cls, action) {
  const button = element('button', { type: 'button', class: cls, text });
  button.addEventListener('click', action);
  return button;
}

function closeConfirm(input, button, confirmBox) {
  confirmBox.hidden = true;
  confirmBox.replaceChildren();
  input.disabled = false;
  button.hidden = false;
}

// The value goes as a JSON number when it reads as one, else as text; the
// gateway converts it by the tag's type, exactly as for an MQTT /set.
function valueToSend(text) {
  if (/^[-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?$/.test(text)) return Number(text);
  if (text === 'true' || text === 'false') return text === 'true';
  return text;
}

// A signed-in session's writes carry its token, which no other site's page
// can read.
function writeHeaders() {
  const headers = { 'Content-Type': 'application/json' };
  if (state.session && state.session.csrf) headers['X-CSRF-Token'] = state.session.csrf;
  return headers;
}

async function sendWrite(tag, text, input, button, confirmBox, result) {
  closeConfirm(input, button, confirmBox);
  result.dataset.result = 'pending';
  result.textContent = 'writing…';
  try {
    const response = await fetch('/api/write', {
      method: 'POST',
      headers: writeHeaders(),
      body: JSON.stringify({ tag: tag.name, value: valueToSend(text) }),
    });
    const body = await response.json().catch(() => ({ result: 'error', error: response.statusText }));
    showWriteResult(result, body);
  } catch (error) {
    showWriteResult(result, { result: 'unknown', error: 'no answer from the gateway: ' + error.message });
  }
}

// The write path's result, as MQTT's /set/result carries it.
function showWriteResult(result, body) {
  const outcome = body.result || 'error';
  let text;
  if (outcome === 'ok') {
    text = 'ok' + ('value' in body ? ', read back ' + formatValue(body.value) : '');
  } else {
    text = (outcome === 'unknown' ? 'outcome unknown: ' : 'not written: ') + (body.error || 'write failed');
    if (body.code !== undefined) text += ' (PLC error ' + body.code + ')';
  }
  result.dataset.result = outcome;
  result.textContent = text;
}

// ---- the trend ---------------------------------------------------------

async function selectTag(name) {
  if (state.selected && state.tags.has(state.selected)) state.tags.get(state.selected).row.classList.remove('selected');
  state.selected = name;
  const entry = state.tags.get(name);
  if (!entry) return;
  entry.row.classList.add('selected');
  $('#trend-title').textContent = name + (entry.info.unit ? ' (' + entry.info.unit + ')' : '');
  try {
    const trend = await getJson('/api/trend?tag=' + encodeURIComponent(name));
    if (state.selected !== name) return;
    state.trendWindowMs = trend.windowMs;
    state.trend = [trend.t.map((t) => t / 1000), trend.v.slice()];
    drawTrend(entry);
  } catch (error) {
    $('#trend-title').textContent = name + ': ' + error.message;
  }
}

function drawTrend(entry) {
  const container = $('#trend');
  if (state.plot) state.plot.destroy();
  const width = Math.max(300, container.clientWidth);
  state.plot = new uPlot({
    width,
    height: 260,
    scales: { x: { time: true } },
    series: [
      {},
      {
        label: entry.info.name,
        stroke: '#0b5cad',
        width: 1.5,
        paths: uPlot.paths.stepped({ align: 1 }),
        points: { show: false },
        value: (u, v) => (v == null ? '—' : formatValue(v) + (entry.info.unit ? ' ' + entry.info.unit : '')),
      },
    ],
    axes: [{}, { size: 60 }],
    legend: { live: true },
  }, trendData(), container);
}

// The published values, and the last one drawn on to now while the tag is
// good: the gateway has read it since, within its deadband.
function trendData() {
  const [times, values] = state.trend;
  const entry = state.tags.get(state.selected);
  if (!times.length || !entry || entry.quality !== 'good') return state.trend;
  const now = (Date.now() + state.clockOffset) / 1000;
  if (now <= times[times.length - 1]) return state.trend;
  return [[...times, now], [...values, values[values.length - 1]]];
}

function addTrendPoint(update) {
  if (!state.plot || typeof update.value === 'string' || update.value === null || !update.ts) return;
  const value = typeof update.value === 'boolean' ? Number(update.value) : update.value;
  const [times, values] = state.trend;
  const t = update.ts / 1000;
  if (times.length && t <= times[times.length - 1]) return;  // a quality change alone
  times.push(t);
  values.push(value);
  const oldest = t - state.trendWindowMs / 1000;
  while (times.length && times[0] < oldest) { times.shift(); values.shift(); }
  state.plot.setData(trendData());
}

window.addEventListener('resize', () => {
  if (state.plot) state.plot.setSize({ width: Math.max(300, $('#trend').clientWidth), height: 260 });
});

// ---- links -------------------------------------------------------------

function applyLink(link) {
  let row = document.querySelector('#links tr[data-link="' + CSS.escape(link.name) + '"]');
  if (!row) {
    row = element('tr', { 'data-link': link.name },
      element('td', { text: link.name }), element('td', { class: 'polls' }), element('td', { class: 'failures' }),
      element('td', { class: 'reconnects' }), element('td', { class: 'resyncs' }),
      element('td', { class: 'publish-failures' }),
      element('td', { class: 'response' }));
    $('#links tbody').append(row);
  }
  const response = link.responseMs
    ? formatMs(link.responseMs.min) + ' / ' + formatMs(link.responseMs.avg) + ' / ' + formatMs(link.responseMs.max)
    : '—';
  row.querySelector('.polls').textContent = link.polls;
  row.querySelector('.failures').textContent = link.failures;
  row.querySelector('.reconnects').textContent = link.reconnects;
  row.querySelector('.resyncs').textContent = link.resyncs;
  row.querySelector('.publish-failures').textContent = link.publishFailures ?? 0;
  row.querySelector('.response').textContent = response;
  const heading = document.querySelector('section.link[data-link="' + CSS.escape(link.name) + '"] .health');
  if (heading) {
    heading.textContent = link.polls + ' polls, ' + link.failures + ' failures, ' + link.reconnects + ' reconnects' +
      (link.responseMs ? ', ' + formatMs(link.responseMs.avg) + ' ms avg' : '');
  }
}

// ---- the whole picture, and the live stream -----------------------------

async function loadAll(instance) {
  const [tags, links] = await Promise.all([getJson('/api/tags'), getJson('/api/links')]);
  state.clockOffset = tags.now - Date.now();
  $('#gateway-name').textContent = tags.gateway;
  document.title = 'cnet-gateway ' + tags.gateway;
  const sameMap = state.instance === tags.instance;
  state.instance = instance || tags.instance;
  state.writes = tags.writes;
  $('#writes').dataset.on = String(tags.writes);
  $('#writes').textContent = tags.writes ? 'writes on' : 'writes off';
  if (sameMap && state.tags.size === tags.tags.length) {
    for (const tag of tags.tags) applyTag(tag);
  } else {
    buildTags(tags.tags);
    $('#links tbody').replaceChildren();
    if (state.selected && state.tags.has(state.selected)) selectTag(state.selected);
    else { state.selected = null; if (state.plot) { state.plot.destroy(); state.plot = null; } }
  }
  for (const link of links.links) applyLink(link);
}

function setStatus(which, text) {
  const status = $('#status');
  status.dataset.state = which;
  status.textContent = text;
}

function connect() {
  const source = new EventSource('/api/events');
  state.source = source;
  source.addEventListener('hello', async (event) => {
    const hello = JSON.parse(event.data);
    try {
      await loadAll(hello.instance);
      setStatus('live', 'live');
    } catch (error) {
      setStatus('reconnecting', 'reconnecting… (' + error.message + ')');
    }
  });
  source.addEventListener('tag', (event) => applyTag(JSON.parse(event.data)));
  source.addEventListener('link', (event) => applyLink(JSON.parse(event.data)));
  source.addEventListener('seen', (event) => {
    for (const [name, ts] of Object.entries(JSON.parse(event.data))) {
      const entry = state.tags.get(name);
      if (entry && ts > entry.ts) entry.ts = ts;
    }
  });
  source.addEventListener('resync', () => loadAll(state.instance).catch(() => {}));
  source.onerror = () => {
    setStatus('reconnecting', 'reconnecting…');
    if (state.session && state.session.users) {
      getJson('/api/session').then((session) => {
        if (!session.user && state.source === source) { showSession(session); askSignIn('the session ended: sign in again'); }
      }).catch(() => {});
    }
    // The browser retries a broken stream by itself; one the gateway
    // refused (too many streams) or that the browser gave up on is
    // opened again here.
    if (source.readyState === EventSource.CLOSED) setTimeout(() => { if (state.source === source) connect(); }, 2000);
  };
}

setInterval(() => {
  for (const entry of state.tags.values()) entry.row.querySelector('.age').textContent = formatAge(entry.ts);
  if (state.plot) state.plot.setData(trendData());
}, 1000);

// ---- signing in -----------------------------------------------------------

function showSession(session) {
  state.session = session;
  const signedIn = session.users && session.user;
  $('#user').hidden = !signedIn;
  $('#user').textContent = signedIn ? session.user + ' (' + session.role + ')' : '';
  $('#signout').hidden = !signedIn;
}

function askSignIn(message) {
  if (state.source) { state.source.close(); state.source = null; }
  setStatus('signed-out', 'signed out');
  $('main').hidden = true;
  $('#signin').hidden = false;
  $('#signin-error').textContent = message || '';
  $('#signin-user').focus();
}

// Where the page starts, and goes back to when a session ends: without
// users, or with a session, the live picture; else the sign-in form.
async function start() {
  let session;
  try {
    session = await getJson('/api/session');
  } catch (error) {
    setStatus('reconnecting', 'reconnecting… (' + error.message + ')');
    setTimeout(start, 2000);
    return;
  }
  showSession(session);
  if (session.users && !session.user) return askSignIn();
  $('#signin').hidden = true;
  $('main').hidden = false;
  connect();
}

$('#signin').addEventListener('submit', async (event) => {
  event.preventDefault();
  $('#signin-submit').disabled = true;
  $('#signin-error').textContent = 'signing in…';
  try {
    const response = await fetch('/api/signin', {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ user: $('#signin-user').value, password: $('#signin-password').value }),
    });
    const body = await response.json().catch(() => ({ error: response.statusText }));
    if (!response.ok) throw new Error(body.error || response.statusText);
    $('#signin-password').value = '';
    await start();
  } catch (error) {
    $('#signin-error').textContent = error.message;
  } finally {
    $('#signin-submit').disabled = false;
  }
});

$('#signout').addEventListener('click', async () => {
  await fetch('/api/signout', { method: 'POST' }).catch(() => {});
  showSession({ users: true, user: null });
  askSignIn();
});

$('#filter').addEventListener('input', applyFilter);
start();
