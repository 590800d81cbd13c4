// The gateway's live page: the tag list grouped by link and station, a trend
// of one tag, the links' health, and writes with a confirmation step. The
// first picture comes from /api/tags and /api/links; every change after
// that arrives on the /api/events stream. When the stream breaks (the
// gateway restarted, the network blinked) the page keeps trying and, once
// back, fetches the whole picture again. A reloaded map comes as a "map"
// event on the open stream: the page fetches the new list and rebuilds its
// table in place, each unchanged tag keeping its row.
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
  loading: 0,         // fetches of the whole picture under way
  missed: [],         // tag events that came during them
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

// Times as everywhere else in the gateway: ISO 8601 dates, 24-hour clock
// (in the browser's time zone).
const pad2 = (n) => String(n).padStart(2, '0');
const isoDate = (d) => d.getFullYear() + '-' + pad2(d.getMonth() + 1) + '-' + pad2(d.getDate());
const clockTime = (d, seconds = true) => pad2(d.getHours()) + ':' + pad2(d.getMinutes()) + (seconds ? ':' + pad2(d.getSeconds()) : '');
const isoDateTime = (ms) => isoDate(new Date(ms)) + ' ' + clockTime(new Date(ms));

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

// What the map says of a tag, apart from its value.
const INFO = ['name', 'link', 'station', 'address', 'type', 'unit', 'writable'];
const sameInfo = (a, b) => INFO.every((key) => a[key] === b[key]);

function sameCatalogue(tags) {
  return state.tags.size === tags.length && tags.every((tag) => state.tags.has(tag.name) &&
    sameInfo(state.tags.get(tag.name).info, tag));
}

// The rows of `kept` whose tags are the same go on as they are (a write
// being confirmed or its result, the selection); the rest are made anew.
function buildTags(tags, kept = new Map()) {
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
      for (const tag of list) body.append(keptRow(kept.get(tag.name), tag) || buildRow(tag));
      section.append(element('div', { class: 'station', 'data-station': String(station) },
        element('h3', {}, element('span', { class: 'station-name', text: 'station ' + station }),
          element('span', { class: 'station-state', 'data-state': 'unpolled', text: stationStateText({ state: 'unpolled' }) })),
        element('table', {},
          element('thead', {}, element('tr', {},
            ...['tag', 'address', 'value', 'unit', 'quality', 'age', ''].map((h) => element('th', { text: h })))),
          body)));
    }
    container.append(section);
  }
  applyFilter();
}

function keptRow(entry, tag) {
  if (!entry || !sameInfo(entry.info, tag)) return null;
  state.tags.set(tag.name, entry);
  if (tag.ts >= entry.ts) applyTag(tag);
  return entry.row;
}

function buildRow(tag) {
  const name = element('button', { class: 'name', type: 'button', text: tag.name, title: 'show the trend' });
  name.addEventListener('click', () => {
    selectTag(tag.name);
    // One column (a phone): the trend is below the list, out of sight.
    if (matchMedia('(max-width: 1000px)').matches) $('#trend-panel').scrollIntoView({ block: 'start' });
  });
  const row = element('tr', { class: 'tag', 'data-tag': tag.name },
    element('td', { class: 'tag-name' }, name, element('div', { class: 'reason', hidden: '' })),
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
  // Why a tag is not good, under its name: readable without pointing at it.
  const reason = row.querySelector('.reason');
  reason.textContent = update.quality !== 'good' && update.error ? update.error : '';
  reason.hidden = reason.textContent === '';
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
  if (tag.choices) {
    // An enumeration offers its names; typing one of them, or its number, works as well.
    const list = element('datalist', { id: 'choices-' + encodeURIComponent(tag.name) });
    for (const name of tag.choices) list.append(element('option', { value: name }));
    input.setAttribute('list', list.id);
    input.placeholder = 'name';
    cell.append(list);
  }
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
// gateway converts it by the tag's type, exactly as for an MQTT /set. One
// of an enumeration's names goes as that name, even one that reads as a
// number ("2" may name the number 7).
function valueToSend(text, tag) {
  if (tag.choices && tag.choices.includes(text)) return text;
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
      body: JSON.stringify({ tag: tag.name, value: valueToSend(text, tag) }),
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

const TREND_HEIGHT = 260;
const TIME_LABEL_GAP = 12;  // px at least between two time labels

const trendWidth = () => Math.max(200, $('#trend').clientWidth);

// The time axis's labels are the page's own text under the chart, not
// uPlot's: 24-hour times, one line each, the date once below them. uPlot
// places the ticks no closer than the widest label and a gap, so that
// labels never run into each other at any width; a label that would stick
// out of the chart's edge is left out.
function timeAxis() {
  let labelWidth = 0;
  return {
    space: (u) => {
      if (!labelWidth) labelWidth = measureTimeLabel(u, '00:00:00');
      return labelWidth + TIME_LABEL_GAP;
    },
    incrs: [1, 2, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400],
    values: (u, splits, axisIndex, space, increment) => {
      u.timeTicks = { splits, seconds: increment < 60 };
      return splits.map(() => '');
    },
    size: 44,
  };
}

function timeLayer(u) {
  let layer = u.root.querySelector('.time-labels');
  if (!layer) {
    layer = element('div', { class: 'time-labels', 'aria-label': 'time axis' });
    u.root.querySelector('.u-wrap').append(layer);
  }
  return layer;
}

function measureTimeLabel(u, text) {
  const probe = element('span', { class: 'time-label', text });
  timeLayer(u).append(probe);
  const width = Math.ceil(probe.getBoundingClientRect().width);
  probe.remove();
  return width;
}

function placeTimeLabels(u) {
  const layer = timeLayer(u);
  const ticks = u.timeTicks || { splits: [], seconds: true };
  const plotLeft = u.over.offsetLeft;
  const chartWidth = u.over.parentNode.clientWidth;
  layer.style.top = (u.over.offsetTop + u.over.offsetHeight + 6) + 'px';
  const labels = [];
  for (const t of ticks.splits) {
    if (t == null) continue;
    const label = element('span', { class: 'time-label', text: clockTime(new Date(t * 1000), ticks.seconds) });
    label.dataset.x = String(plotLeft + u.valToPos(t, 'x'));
    labels.push(label);
  }
  const { min, max } = u.scales.x;
  const days = min == null ? [] : [...new Set([min, max].map((t) => isoDate(new Date(t * 1000))))];
  const date = element('span', { class: 'time-date', text: days.join(' – ') });
  date.style.left = plotLeft + 'px';
  layer.replaceChildren(...labels, date);
  for (const label of labels) {
    const width = label.getBoundingClientRect().width;
    const left = Number(label.dataset.x) - width / 2;
    if (left < 0 || left + width > chartWidth) label.remove();
    else label.style.left = left + 'px';
  }
}

function drawTrend(entry) {
  const container = $('#trend');
  if (state.plot) state.plot.destroy();
  state.plot = new uPlot({
    width: trendWidth(),
    height: TREND_HEIGHT,
    scales: { x: { time: true } },
    series: [
      { value: (u, t) => (t == null ? '—' : isoDateTime(t * 1000)) },
      {
        label: entry.info.name,
        stroke: '#0b5cad',
        width: 1.5,
        paths: uPlot.paths.stepped({ align: 1 }),
        points: { show: false },
        value: (u, v) => (v == null ? '—' : formatValue(v) + (entry.info.unit ? ' ' + entry.info.unit : '')),
      },
    ],
    axes: [timeAxis(), { size: 60 }],
    legend: { live: true },
    hooks: { draw: [placeTimeLabels] },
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
  if (state.plot) state.plot.setSize({ width: trendWidth(), height: TREND_HEIGHT });
});

// ---- links -------------------------------------------------------------

// A station as its link's worker last found it.
function stationStateText(station) {
  if (station.state === 'answering') return 'answering';
  if (station.state === 'failing')
    return 'failing' + (station.since ? ' since ' + isoDateTime(station.since) : '') + (station.error ? ': ' + station.error : '');
  return 'not polled yet';
}

function linkStateText(link) {
  if (link.up) return 'up';
  if (!link.downSince && !link.error) return 'not open yet';
  return 'down' + (link.downSince ? ' since ' + isoDateTime(link.downSince) : '') + (link.error ? ': ' + link.error : '');
}

function counterCell(cls, label) {
  return element('td', { class: cls, 'data-label': label });
}

function linkRows(link) {
  const selector = '#links tr[data-link="' + CSS.escape(link.name) + '"]';
  let row = document.querySelector(selector + '.link-counters');
  if (!row) {
    row = element('tr', { class: 'link-counters', 'data-link': link.name },
      element('td', { class: 'link-name', text: link.name }), counterCell('polls', 'polls'),
      counterCell('failures', 'failures'), counterCell('reconnects', 'reconnects'), counterCell('resyncs', 'resyncs'),
      counterCell('publish-failures', 'publish failures'), counterCell('response', 'response ms min / avg / max'));
    const states = element('tr', { class: 'link-states', 'data-link': link.name },
      element('td', { colspan: '7' }, element('div', { class: 'link-state' }), element('ul', { class: 'station-states' })));
    $('#links tbody').append(row, states);
  }
  return { row, states: document.querySelector(selector + '.link-states') };
}

// The link's state and each of its stations', in the links panel and in
// the stations' headers of the tag list.
function applyStates(link, states) {
  const linkState = states.querySelector('.link-state');
  linkState.dataset.state = link.up ? 'up' : 'down';
  linkState.textContent = 'link ' + linkStateText(link);
  const list = states.querySelector('.station-states');
  list.replaceChildren(...(link.stations || []).map((station) => element('li',
    { 'data-station': String(station.station), 'data-state': station.state,
      text: 'station ' + station.station + ': ' + stationStateText(station) })));
  for (const station of link.stations || []) {
    const header = document.querySelector('section.link[data-link="' + CSS.escape(link.name) + '"] .station[data-station="' +
      station.station + '"] .station-state');
    if (!header) continue;
    header.dataset.state = station.state;
    header.textContent = stationStateText(station);
  }
}

function applyLink(link) {
  const { row, states } = linkRows(link);
  applyStates(link, states);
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
  state.loading++;
  try {
    await loadPicture(instance);
  } finally {
    if (--state.loading === 0) state.missed = [];
  }
}

async function loadPicture(instance) {
  const [tags, links] = await Promise.all([getJson('/api/tags'), getJson('/api/links')]);
  state.clockOffset = tags.now - Date.now();
  $('#gateway-name').textContent = tags.gateway;
  document.title = 'cnet-gateway ' + tags.gateway;
  const sameRun = state.instance === tags.instance;
  const sameWrites = state.writes === tags.writes;
  state.instance = instance || tags.instance;
  state.writes = tags.writes;
  $('#writes').dataset.on = String(tags.writes);
  $('#writes').textContent = tags.writes ? 'writes on' : 'writes off';
  if (sameRun && sameWrites && sameCatalogue(tags.tags)) {
    for (const tag of tags.tags) applyTag(tag);
  } else {
    // A reload's map (the same run): the rows of unchanged tags are kept.
    buildTags(tags.tags, sameRun && sameWrites ? new Map(state.tags) : new Map());
    $('#links tbody').replaceChildren();
    if (state.selected && state.tags.has(state.selected)) selectTag(state.selected);
    else {
      state.selected = null;
      $('#trend-title').textContent = '(choose a tag)';
      if (state.plot) { state.plot.destroy(); state.plot = null; }
    }
  }
  // What changed while the picture was on its way, and is newer than it.
  for (const update of state.missed) {
    const entry = state.tags.get(update.name);
    if (entry && update.ts >= entry.ts) applyTag(update);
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
  source.addEventListener('tag', (event) => {
    const update = JSON.parse(event.data);
    if (state.loading) state.missed.push(update);
    applyTag(update);
  });
  source.addEventListener('link', (event) => applyLink(JSON.parse(event.data)));
  source.addEventListener('seen', (event) => {
    for (const [name, ts] of Object.entries(JSON.parse(event.data))) {
      const entry = state.tags.get(name);
      if (entry && ts > entry.ts) entry.ts = ts;
    }
  });
  source.addEventListener('resync', () => loadAll(state.instance).catch(() => {}));
  // Every tag event before it was of the map before.
  source.addEventListener('map', () => {
    state.missed = [];
    loadAll(state.instance).catch(() => {});
  });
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
