// Pure helpers: no DOM, no requests. The page calls them, and the unit tests
// load this block alone to check the formatting rules.

function fmtBytes(n) {
  n = Number(n);
  if (!n) return '0 B';
  if (n < 1024) return n + ' B';
  if (n < 1048576) return (n / 1024).toFixed(1) + ' KB';
  if (n < 1073741824) return (n / 1048576).toFixed(1) + ' MB';
  return (n / 1073741824).toFixed(2) + ' GB';
}

function fmtDuration(secs) {
  if (secs === null || secs === undefined || secs === '') return '—';
  let s = Number(secs);
  if (Number.isNaN(s)) return '—';
  s = Math.max(0, Math.floor(s));
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const r = s % 60;
  const two = (v) => String(v).padStart(2, '0');
  return (h > 0 ? h + 'h ' : '') + two(m) + 'm ' + two(r) + 's';
}

// Whole numbers with the Brazilian thousands separator (1.234.567).
function fmtCount(n) {
  const v = Math.max(0, Math.floor(Number(n) || 0));
  return String(v).replace(/\B(?=(\d{3})+(?!\d))/g, '.');
}

// Local date and time as dd/mm/aaaa, hh:mm:ss from Unix seconds.
function fmtDateTime(unixSecs) {
  const d = new Date(Number(unixSecs) * 1000);
  if (Number.isNaN(d.getTime())) return '—';
  const two = (v) => String(v).padStart(2, '0');
  return two(d.getDate()) + '/' + two(d.getMonth() + 1) + '/' + d.getFullYear() + ', ' +
    two(d.getHours()) + ':' + two(d.getMinutes()) + ':' + two(d.getSeconds());
}

// The speed curve in its 420 x 165 box: one cubic segment between
// neighbouring samples, both control points on the middle x.
const WAVE_W = 420, WAVE_H = 165;
const WAVE_SAMPLES = 24;

// Adds a reading to the chart's samples (the oldest dropped past 24) and
// answers the new peak; readings of 0.05 MB/s or less are not samples.
function addSpeedSample(samples, peak, mbs) {
  const v = Number(mbs) || 0;
  if (v <= 0.05) return peak;
  samples.push(v);
  if (samples.length > WAVE_SAMPLES) samples.splice(0, samples.length - WAVE_SAMPLES);
  return Math.max(peak, v);
}

function wavePath(samples, peak) {
  const n = samples.length;
  if (n < 2) return null;
  const top = Math.max(Number(peak) || 0, 10);
  const pts = samples.map((v, i) => [
    i / (n - 1) * WAVE_W,
    WAVE_H - 14 - Math.min(1, v / top) * (WAVE_H - 32),
  ]);
  const f = (v) => v.toFixed(1);
  let line = 'M' + f(pts[0][0]) + ',' + f(pts[0][1]);
  for (let i = 1; i < n; i++) {
    const [px, py] = pts[i - 1];
    const [x, y] = pts[i];
    const mx = (px + x) / 2;
    line += ' C' + f(mx) + ',' + f(py) + ' ' + f(mx) + ',' + f(y) + ' ' + f(x) + ',' + f(y);
  }
  const area = line + ' L' + f(pts[n - 1][0]) + ',' + WAVE_H + ' L' + f(pts[0][0]) + ',' + WAVE_H + ' Z';
  return { line, area };
}

// Scan errors that the platform's authorization could cure.
function isPermissionError(text) {
  const t = String(text || '');
  return /Permission denied|Operation not permitted|os error (?:13|1)(?!\d)/.test(t);
}

// Banner text for the Drive upload, or null when there is nothing to say.
function driveBannerText(d) {
  if (!d || !(d.running || (d.total || 0) > 0)) return null;
  if (d.running) {
    const phase = d.phase || 'streaming direto, zero disco';
    const lots = (d.zips_total || 0) > 0 ? ' • Lotes: ' + (d.zips_done || 0) + '/' + d.zips_total : '';
    const eta = d.eta_secs !== null && d.eta_secs !== undefined ? ' • ETA ~' + fmtDuration(d.eta_secs) : '';
    return 'Google Drive (' + phase + '): ' + (d.sent || 0) + '/' + (d.total || 0) + ' enviados (' +
      (d.errors || 0) + ' erros)' + lots + ' — ' + (d.last_file || 'enviando...') + eta;
  }
  let text = 'Google Drive concluído: ' + (d.sent || 0) + '/' + (d.total || 0) + ' arquivo(s) processado(s) na nuvem';
  if ((d.errors || 0) > 0) text += ' (' + d.errors + ' erro(s): ' + (d.last_error || '') + ')';
  return text;
}

// A log line "[secs] text" becomes its date and its text.
function notifLine(line) {
  const m = /^\[(\d+)\](.*)$/s.exec(String(line));
  if (!m) return { when: null, text: String(line) };
  return { when: fmtDateTime(Number(m[1])), text: m[2].replace(/^\s+/, '') };
}

// First ten characters of a long name, then "...".
function shortName(name) {
  const chars = Array.from(String(name || ''));
  return chars.length > 10 ? chars.slice(0, 10).join('') + '...' : chars.join('');
}

function statusLabel(status) {
  switch (status) {
    case 'recovered': return ['Recuperado', 'st-recovered'];
    case 'overwritten': return ['Sobrescrito', 'st-overwritten'];
    case 'deleted': return ['Deletado', 'st-deleted'];
    case 'active': return ['Íntegro', 'st-active'];
    default: return ['Pronto', ''];
  }
}

// Entries grouped by upper-case extension, the largest groups first; equal
// groups keep the order in which they were first met (the sort is stable).
function groupByExt(files) {
  const groups = new Map();
  for (const f of files) {
    const key = (f.ext ? String(f.ext) : 'bin').toUpperCase();
    let g = groups.get(key);
    if (!g) { g = { ext: key, ok: 0, ov: 0, size: 0, count: 0 }; groups.set(key, g); }
    g.count++;
    if (f.status === 'overwritten') g.ov++; else g.ok++;
    g.size += Number(f.size) || 0;
  }
  return [...groups.values()].sort((a, b) => b.count - a.count);
}

// Query text: every value URI-encoded, except the values named in rawKeys.
function queryString(params, rawKeys) {
  const parts = [];
  for (const [k, v] of Object.entries(params || {})) {
    const text = String(v === null || v === undefined ? '' : v);
    parts.push(k + '=' + (rawKeys && rawKeys.includes(k) ? text : encodeURIComponent(text)));
  }
  return parts.length ? '?' + parts.join('&') : '';
}

// The tooltip of a listed file: its folder and its name joined by one slash
// (a file in the root reads "/name", never "//name").
function filePath(folder, name) {
  const dir = String(folder || '').replace(/\/+$/, '');
  return dir + '/' + String(name || '');
}

// Previews read only the start of a large file (the program caps what it
// reads by kind). What the page says when it got less than the whole file:
// a note beside what it shows, and the text in place of a start that cannot
// be shown alone (a picture or a video whose remaining bytes it needs). null
// when the whole file arrived.
function partialPreviewNote(received, size) {
  const got = Number(received) || 0;
  const whole = Number(size) || 0;
  if (!(whole > got)) return null;
  return 'Prévia parcial: só o início do arquivo foi lido (' + fmtBytes(got) + ' de ' + fmtBytes(whole) +
    '); o que não aparece aqui não indica dano — recupere o arquivo para vê-lo inteiro.';
}

function partialPreviewUnshown(received, size) {
  return 'Prévia indisponível: só o início do arquivo foi lido (' + fmtBytes(Number(received) || 0) + ' de ' +
    fmtBytes(Number(size) || 0) + ') e ele não pode ser mostrado sozinho. Isso não indica dano — recupere o ' +
    'arquivo para vê-lo inteiro.';
}

// The program reads at most this much of a text file for its preview (the
// text kinds and their cap beside the other kinds in the program's preview
// table); the text shown is then the file's start.
const TEXT_PREVIEW_EXTS = ['txt', 'xml', 'csv', 'log', 'ini', 'json', 'html', 'md'];
const TEXT_PREVIEW_CAP = 262144;

function textPreviewRead(ext, size) {
  const whole = Number(size) || 0;
  return TEXT_PREVIEW_EXTS.includes(String(ext || '').toLowerCase()) ? Math.min(whole, TEXT_PREVIEW_CAP) : whole;
}

// What the dashboard says of a scan: a failed scan shows its failure, never
// the phase it stopped in. The badge has room for the word; the report and
// the banner give the error's own text.
const SCAN_FAILED = 'Falha na varredura';

function scanPhaseText(st, withError) {
  if (st && st.status === 'error') return SCAN_FAILED + (withError && st.error ? ': ' + st.error : '');
  return (st && st.phase) || 'Pronto';
}
