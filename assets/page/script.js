'use strict';
const API_BASE = 'quarno://localhost';
const IMAGE_EXTS = ['jpg', 'jpeg', 'png', 'gif', 'webp'];
const RING_SCAN = 201;
const RING_CAT = 264;
const DECOR_WAVE = 'M0,120 C60,120 60,70 120,70 C180,70 180,105 240,105 C300,105 300,55 360,55 C390,55 390,80 420,80';

// Page state (all of it starts over when the page reloads).
let disks = [];
let selectedIds = new Set();
let selectAllMode = false;
let totalRecoverable = 0;
let visibleFiles = [];
let currentFolder = '';
let scanStatus = 'idle';
let speedHistory = [];
let peakSpeed = 0;
let platformOs = '';

let wizardDisk = '';
let wizardDiskLabel = '';
const ALL_EXTS = ['pdf', 'docx', 'xlsx', 'jpg', 'png', 'mp4', 'mp3', 'zip', 'rar', 'xml', 'txt'];
let chosenExts = new Set(['pdf', 'docx', 'xlsx', 'jpg', 'png', 'mp4', 'zip', 'rar']);
let preferredDest = 'drive';

let authLoggedIn = false;
let authProvider = 'local';
let authTab = 'login';
let driveParentId = 'root';
let driveParentName = 'Meu Drive';
let driveRootIdCached = 'root';

let pollTimer = null;
let pollSeq = 0;
let pollShown = 0;
let filesSeq = 0;
let filesShown = 0;
let previewSeq = 0;
let previewBlob = null;
let authTimer = null;
let driveConnTimer = null;
// The browser whose "Conectar Google Drive agora" started the running check.
let driveConnFrom = 'wizard';
// The start banner of the scan this page started, until that scan ends; a
// state answer from a refresh begun before the start does not end it.
let startBanner = null;

// ---- small DOM and request helpers ----

function $(id) { return document.getElementById(id); }

// Every program value goes in through textContent, never as markup.
function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

function bold(text) { return el('b', null, text); }

function setText(id, text) { $(id).textContent = text; }

// Text made of parts joined by " • ", each part kept on one line: a narrow
// box wraps between the parts, never inside one.
function setParts(node, parts) {
  if (node.textContent === parts.join(' • ')) return;
  node.replaceChildren();
  parts.forEach((part, i) => {
    if (i) node.append(' • ');
    node.append(el('span', 'seg', part));
  });
}

function showEl(node, on) { node.classList.toggle('hidden', !on); }

function apiUrl(path, params, rawKeys) { return API_BASE + path + queryString(params, rawKeys); }

// The answer as JSON; a failed request or a body that is not JSON rejects.
async function apiJson(path, params, rawKeys) {
  const r = await fetch(apiUrl(path, params, rawKeys));
  return r.json();
}

function svgIcon(paths) {
  const ns = 'http://www.w3.org/2000/svg';
  const s = document.createElementNS(ns, 'svg');
  s.setAttribute('viewBox', '0 0 24 24');
  s.setAttribute('fill', 'none');
  s.setAttribute('stroke', 'currentColor');
  s.setAttribute('stroke-width', '2');
  for (const d of paths) {
    const p = document.createElementNS(ns, 'path');
    p.setAttribute('d', d);
    s.appendChild(p);
  }
  return s;
}
const ICON_FOLDER = ['M3 6h6l2 2h10v11H3z'];
const ICON_DISK = ['M3 5h18v14H3z', 'M6 9h5M6 15h5', 'M15 12h2'];

// ---- banner ----

function showBanner(msg, withAuth) {
  const b = $('banner');
  b.replaceChildren();
  if (!msg) { b.classList.add('hidden'); return; }
  b.appendChild(el('span', 'banner-text', msg));
  // The two authorization actions exist only on the platform that reports
  // itself as "macos"; anywhere else they could only fail, so none is offered.
  if (withAuth && platformOs === 'macos') {
    const elevate = el('button', 'btn-orange btn-small', 'Autorizar (Touch ID / Senha)');
    elevate.addEventListener('click', requestElevate);
    const fda = el('button', 'btn-ghost btn-small', 'Abrir Acesso Total ao Disco');
    fda.addEventListener('click', openFullDiskAccess);
    b.append(elevate, fda);
  }
  b.classList.remove('hidden');
}

// Runs a platform action; answers its error text, or null when it worked.
async function platformAction(path) {
  try {
    const r = await fetch(apiUrl(path));
    let body = null;
    try { body = await r.json(); } catch (e) { body = null; }
    if (body && typeof body.error === 'string' && body.error) return body.error;
    if (!r.ok) return 'Falha na solicitação (HTTP ' + r.status + ').';
    return null;
  } catch (e) {
    return 'Falha na solicitação: ' + e;
  }
}

async function requestElevate() {
  showBanner('Solicitando permissão de administrador...', false);
  const err = await platformAction('/api/elevate');
  if (err) showBanner(err, false);
}

async function openFullDiskAccess() {
  const err = await platformAction('/api/open-fda');
  showBanner(err || 'Ajustes abertos: marque "Quarno Pro" em Privacidade → Acesso Total ao Disco e reabra o app.', false);
}

// ---- view switch ----

function switchTab(tab) {
  for (const btn of document.querySelectorAll('.nav-item')) btn.classList.toggle('active', btn.dataset.tab === tab);
  for (const v of ['dashboard', 'disks', 'history', 'reports']) showEl($('view-' + v), v === tab);
  if (tab === 'disks') { setWizardStep(1); loadDisks(); }
  if (tab === 'history') loadHistory();
}

// ---- state refresh ----

function schedulePoll() {
  clearTimeout(pollTimer);
  pollTimer = setTimeout(pollState, 900);
}

function isActive(status) { return status === 'running' || status === 'paused'; }

async function pollState() {
  // Whatever started this refresh, it replaces the one pending.
  clearTimeout(pollTimer);
  pollTimer = null;
  const seq = ++pollSeq;
  let st;
  try {
    st = await apiJson('/api/state');
  } catch (e) {
    if (isActive(scanStatus)) schedulePoll();
    return;
  }
  // An older answer that arrives after a newer one is not shown.
  if (seq < pollShown) return;
  pollShown = seq;
  applyState(st, seq);
  await loadFiles();
  if (isActive(scanStatus) || (st.drive && st.drive.running)) schedulePoll();
}

function applyState(st, seq) {
  scanStatus = st.status || 'idle';
  const totalBytes = Number(st.total_bytes) || 0;
  const scanned = Number(st.scanned_bytes) || 0;
  const pct = totalBytes > 0 ? Math.min(100, scanned / totalBytes * 100) : 0;
  const total = Number(st.fs_count) || 0;
  const speed = Number(st.speed_mb_s) || 0;

  setText('scanPctVal', pct.toFixed(2) + '%');
  setText('scanTimeSub', scanStatus === 'running' ? 'Restante: ~' + fmtDuration(st.eta_secs)
    : scanStatus === 'paused' ? 'Pausado' : 'Duração: ' + fmtDuration(st.elapsed_secs));
  setText('filesCountVal', fmtCount(total));
  $('scanArc').setAttribute('stroke-dashoffset', String(RING_SCAN - RING_SCAN * pct / 100));
  $('filesArc').setAttribute('stroke-dashoffset', String(RING_SCAN * (1 - (total > 0 ? 0.72 : 0.08))));

  const prog = [fmtBytes(scanned) + ' / ' + fmtBytes(totalBytes) + ' (' + Math.round(pct) + '%)',
    fmtDuration(st.elapsed_secs) + ' / ETA ' + fmtDuration(st.eta_secs)];
  if (speed > 0.1) prog.push(speed.toFixed(1) + ' MB/s');
  setParts($('scanProgTxt'), prog);
  $('scanProgBar').style.width = Math.max(2, pct) + '%';
  setText('recProgTxt', total + ' Arquivos (exFAT / FAT32 / NTFS)');
  $('recProgBar').style.width = (total === 0 ? 2 : Math.min(100, Math.max(25, pct))) + '%';

  const badge = $('phaseBadge');
  badge.textContent = scanPhaseText(st, false);
  badge.classList.toggle('failed', scanStatus === 'error');
  badge.title = scanStatus === 'error' && st.error ? st.error : '';

  showEl($('scanNowBtn'), !isActive(scanStatus));
  showEl($('pauseBtn'), scanStatus === 'running');
  showEl($('resumeBtn'), scanStatus === 'paused');
  showEl($('stopBtn'), isActive(scanStatus));

  updateWaveChart(speed);
  renderReportSummary(st, pct);

  // The start banner has said what it had to once its scan is over.
  if (startBanner && seq >= startBanner.seq && !isActive(scanStatus) && scanStatus !== 'idle') {
    if ($('banner').textContent === startBanner.text) showBanner('', false);
    startBanner = null;
  }
  // The program empties its Drive record when a new scan starts or a saved
  // scan is loaded, so a result shown here always belongs to the current job.
  if (st.error) {
    showBanner(st.error, isPermissionError(st.error));
  } else {
    const driveText = driveBannerText(st.drive);
    if (driveText) showBanner(driveText, false);
  }
}

// ---- speed chart ----

function updateWaveChart(mbs) {
  const v = Number(mbs) || 0;
  peakSpeed = addSpeedSample(speedHistory, peakSpeed, v);
  setText('waveSpeedLabel', speedHistory.length
    ? 'Leitura ao vivo: ' + v.toFixed(1) + ' MB/s • Pico: ' + peakSpeed.toFixed(1) + ' MB/s'
    : 'Aguardando leitura (MB/s)');
  drawWave();
}

function drawWave() {
  const p = wavePath(speedHistory, peakSpeed);
  const line = p ? p.line : DECOR_WAVE;
  $('waveLine').setAttribute('d', line);
  $('waveArea').setAttribute('d', p ? p.area : DECOR_WAVE + ' L420,165 L0,165 Z');
}

function resetWave() {
  speedHistory = [];
  peakSpeed = 0;
  setText('waveSpeedLabel', 'Aguardando leitura (MB/s)');
  drawWave();
}

// ---- file list ----

async function loadFiles() {
  const seq = ++filesSeq;
  let d;
  try {
    d = await apiJson('/api/files', { q: $('searchInput').value, folder: currentFolder });
  } catch (e) {
    return;
  }
  if (seq < filesShown) return;
  filesShown = seq;

  visibleFiles = Array.isArray(d.files) ? d.files : [];
  const recoverable = d.recoverable ?? d.total ?? 0;
  const overwritten = d.overwritten || 0;
  totalRecoverable = recoverable;

  const badge = $('recStatsBadge');
  badge.replaceChildren();
  if ((d.total || 0) > 0) {
    badge.appendChild(el('span', 'ok-text', recoverable + ' recuperáveis'));
    if (overwritten > 0) badge.appendChild(el('span', 'err-text', ' • ' + overwritten + ' sobrescritos (ignorados)'));
  }
  if (selectAllMode) updateRecoverBtn();
  renderExtTable(visibleFiles);
  renderCategories(d.imgs || 0, d.docs || 0, d.others || 0);
  renderFiles(visibleFiles);
}

function renderCategories(imgs, docs, others) {
  setText('catImgs', String(imgs));
  setText('catDocs', String(docs));
  setText('catOthers', String(others));
  const sum = imgs + docs + others;
  let start = 0;
  for (const [id, n] of [['catArcImgs', imgs], ['catArcDocs', docs], ['catArcOthers', others]]) {
    // With nothing found (a new scan, a failed one) no arc of the last scan stays.
    const len = sum > 0 ? RING_CAT * n / sum : 0;
    const arc = $(id);
    arc.setAttribute('stroke-dasharray', len.toFixed(2) + ' ' + (RING_CAT - len).toFixed(2));
    arc.setAttribute('stroke-dashoffset', (-start).toFixed(2));
    start += len;
  }
}

// Rows on screen, reused from one refresh to the next: a poll that brings the
// same entries only compares texts, and a new list rewrites texts in place.
let fileRows = [];

function makeFileRow(i) {
  const row = el('div', 'frow');
  row.dataset.idx = String(i);
  const chk = el('input');
  chk.type = 'checkbox';
  const cells = { row, chk, name: el('span', 'fname'), size: el('span'), date: el('span'), status: el('span') };
  row.append(chk, cells.name, cells.size, cells.date, cells.status);
  return cells;
}

function putText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

function fillFileRow(r, f) {
  r.chk.checked = selectedIds.has(f.id);
  putText(r.name, shortName(f.name));
  const tip = filePath(f.folder, f.name);
  if (r.name.title !== tip) r.name.title = tip;
  putText(r.size, fmtBytes(f.size));
  putText(r.date, f.recovered_at || (f.modified ? String(f.modified).slice(0, 10) : '—'));
  const [stText, stCls] = statusLabel(f.status);
  putText(r.status, stText);
  if (r.status.className !== stCls) r.status.className = stCls;
}

function renderFiles(files) {
  const list = $('filesList');
  if (!files.length) {
    fileRows = [];
    const empty = el('div', 'files-empty', 'Nenhum arquivo encontrado ainda. Clique em ');
    empty.append(bold('Scan Now'), '.');
    list.replaceChildren(empty);
    return;
  }
  if (!fileRows.length) list.replaceChildren();
  if (fileRows.length < files.length) {
    const frag = document.createDocumentFragment();
    for (let i = fileRows.length; i < files.length; i++) {
      const r = makeFileRow(i);
      fileRows.push(r);
      frag.appendChild(r.row);
    }
    list.appendChild(frag);
  }
  while (fileRows.length > files.length) fileRows.pop().row.remove();
  files.forEach((f, i) => fillFileRow(fileRows[i], f));
}

function onFilesClick(ev) {
  const row = ev.target.closest('.frow');
  if (!row || !row.dataset.idx) return;
  const f = visibleFiles[Number(row.dataset.idx)];
  if (!f) return;
  if (ev.target.tagName === 'INPUT') {
    selectAllMode = false;
    $('selectAllChk').checked = false;
    if (ev.target.checked) selectedIds.add(f.id); else selectedIds.delete(f.id);
    updateRecoverBtn();
    return;
  }
  previewFile(f.id, f.ext, f.size);
}

function onSelectAll() {
  selectAllMode = $('selectAllChk').checked;
  selectedIds = selectAllMode ? new Set(visibleFiles.map((f) => f.id)) : new Set();
  updateRecoverBtn();
  loadFiles();
}

function updateRecoverBtn() {
  const btn = $('recoverBtn');
  if (selectAllMode) {
    btn.textContent = 'Recuperar Todos (' + totalRecoverable + ')';
    btn.disabled = !(totalRecoverable > 0);
  } else {
    btn.textContent = 'Recuperar (' + selectedIds.size + ')';
    btn.disabled = selectedIds.size === 0;
  }
}

// ---- preview ----

function previewMsg(text) { return el('div', 'muted', text); }

const MAIL_SERVICE_ON = 'Ativo automaticamente via servidor Quarno Pro — envia avisos de conta, senha, fim do scan, recuperação e validação no Google Drive.';
const PREVIEW_IDLE = 'Clique em um arquivo para visualizar direto do disco.';
const IMAGE_LOST = 'Clusters sobrescritos no disco — imagem corrompida ou irrecuperável.';
const MEDIA_UNPLAYABLE = 'Não foi possível reproduzir esta mídia aqui (formato não suportado ou dados danificados).';
const MEDIA_TYPES = { mp4: 'video/mp4', mp3: 'audio/mpeg' };
const PDF_TYPE = 'application/pdf';

// Images, PDFs and media are fetched by the page and shown from a blob:
// address: this web view's media player cannot read the quarno: scheme itself
// (the audio element fails before a byte arrives), and a refused preview then
// shows the program's reason instead of a broken element (or, in a PDF's
// frame, the raw error answer).
function setPreviewBlob(url) {
  if (previewBlob) URL.revokeObjectURL(previewBlob);
  previewBlob = url;
}

// Back to the empty preview: the file shown belonged to another scan.
function resetPreview() {
  ++previewSeq;
  setPreviewBlob(null);
  $('previewBox').replaceChildren(previewMsg(PREVIEW_IDLE));
}

// The program's own reason for a refused preview (a JSON answer's `error`).
async function refusalReason(r) {
  try {
    const d = JSON.parse(await r.text());
    return d && typeof d.error === 'string' && d.error ? d.error : null;
  } catch (e) {
    return null;
  }
}

// `size` is the file's whole size: previews of large files read only their
// start, and the box then says so instead of calling the file damaged.
async function previewFile(id, ext, size) {
  const seq = ++previewSeq;
  const box = $('previewBox');
  const current = () => seq === previewSeq;
  const put = (...nodes) => { if (current()) box.replaceChildren(...nodes); };
  setPreviewBlob(null);
  box.replaceChildren(previewMsg('Carregando preview...'));
  const kind = String(ext || '').toLowerCase();
  const url = API_BASE + '/api/preview/' + encodeURIComponent(String(id));
  const image = IMAGE_EXTS.includes(kind);
  const type = MEDIA_TYPES[kind] || (kind === 'pdf' ? PDF_TYPE : null);
  try {
    const r = await fetch(url);
    if (!current()) return;
    if (!r.ok) {
      const reason = await refusalReason(r);
      put(previewMsg(reason || (image ? IMAGE_LOST : 'Não foi possível carregar o preview deste arquivo.')));
      return;
    }
    if (image || type) {
      const bytes = await r.blob();
      if (!current()) return;
      showFetchedPreview(kind, bytes, size, type, put);
      return;
    }
    const text = await r.text();
    const note = partialPreviewNote(textPreviewRead(kind, size), size);
    if (!text.trim()) put(previewMsg('Arquivo vazio ou setores sobrescritos no disco.'));
    else put(...withPartialNote(note, el('pre', null, text)));
  } catch (e) {
    put(previewMsg('Erro ao ler preview direto do disco.'));
  }
}

const JPEG_END = new Uint8Array([0xff, 0xd9]);

function withPartialNote(note, node) {
  return note ? [el('div', 'partial-note', note), node] : [node];
}

// A picture, a PDF or a player over the bytes fetched: the box says when
// they are only the file's start, and a start that cannot be shown alone is
// not called damaged.
function showFetchedPreview(kind, bytes, size, type, put) {
  const note = partialPreviewNote(bytes.size, size);
  const failed = (text) => put(previewMsg(note ? partialPreviewUnshown(bytes.size, size) : text));
  // A JPEG's start paints nothing until it is ended: its end-of-image marker
  // lets the picture show the rows that arrived.
  const body = note && (kind === 'jpg' || kind === 'jpeg') ? new Blob([bytes, JPEG_END], { type: bytes.type }) : bytes;
  const src = URL.createObjectURL(type ? new Blob([body], { type }) : body);
  setPreviewBlob(src);
  if (IMAGE_EXTS.includes(kind)) {
    const img = el('img');
    img.alt = '';
    img.addEventListener('load', () => put(...withPartialNote(note, img)));
    img.addEventListener('error', () => failed(IMAGE_LOST));
    img.src = src;
    return;
  }
  if (type === PDF_TYPE) {
    const frame = el('iframe');
    frame.src = src;
    put(...withPartialNote(note, frame));
    return;
  }
  const player = el(kind === 'mp4' ? 'video' : 'audio');
  player.controls = true;
  player.preload = 'metadata';
  player.addEventListener('error', () => failed(MEDIA_UNPLAYABLE));
  player.src = src;
  put(...withPartialNote(note, player));
}

// ---- scan buttons ----

function scanNow() {
  const disk = disks.find((d) => d.external) || disks[0];
  if (!disk) { switchTab('disks'); return; }
  startScan(disk.device_path);
}

async function scanAction(path) {
  try { await fetch(apiUrl(path)); } catch (e) { /* the refresh shows what happened */ }
  pollState();
}

// ---- notifications ----

async function openNotifications() {
  const list = $('notifList');
  list.replaceChildren(previewMsg('Carregando...'));
  showEl($('notifModal'), true);
  let d;
  try { d = await apiJson('/api/notifications'); } catch (e) { return; }
  const items = Array.isArray(d.items) ? d.items : [];
  if (!items.length) { list.replaceChildren(previewMsg('Nenhuma notificação recente.')); return; }
  const frag = document.createDocumentFragment();
  for (const line of items) {
    const { when, text } = notifLine(line);
    const item = el('div', 'notif-item');
    if (when) item.appendChild(el('div', 'when', when));
    item.appendChild(el('div', null, text));
    frag.appendChild(item);
  }
  list.replaceChildren(frag);
}

// ---- disk wizard ----

function setWizardStep(n) {
  if (n > 1 && !wizardDisk) return;
  ['wizardStep1', 'wizardStep2', 'wizardStep3'].forEach((id, i) => showEl($(id), i + 1 === n));
  for (let i = 1; i <= 3; i++) {
    const b = $('wizStepBtn' + i);
    b.classList.toggle('done', i <= n);
    b.disabled = i > 1 && !wizardDisk;
  }
  if (n === 2) renderExtChoices();
  if (n === 3) {
    renderWizardSummary();
    if (preferredDest === 'drive') loadDriveFolders('wizard');
  }
}

async function loadDisks() {
  let list;
  try { list = await apiJson('/api/disks'); } catch (e) { return; }
  if (!Array.isArray(list)) return;
  disks = list;
  const frag = document.createDocumentFragment();
  for (const d of disks) {
    const row = el('div', 'disk-row' + (d.external ? ' external' : ''));
    const info = el('div', 'disk-info');
    info.append(el('div', 'disk-label', d.label), el('div', 'disk-sub', d.device_path + ' • ' + d.size_text));
    const btn = el('button', 'btn-ghost btn-small', 'Selecionar →');
    row.append(svgIcon(ICON_DISK), info, btn);
    row.addEventListener('click', () => chooseDisk(d.device_path, d.label));
    frag.appendChild(row);
  }
  $('diskList').replaceChildren(frag);
}

async function pickImage() {
  let d;
  try { d = await apiJson('/api/pick-image'); } catch (e) { return; }
  if (d && typeof d.path === 'string' && d.path) chooseDisk(d.path, 'Imagem de Disco');
}

function chooseDisk(path, label) {
  wizardDisk = path;
  wizardDiskLabel = label || '';
  setWizardStep(2);
}

function renderExtChoices() {
  const frag = document.createDocumentFragment();
  for (const ext of ALL_EXTS) {
    const pill = el('button', 'pill' + (chosenExts.has(ext) ? ' on' : ''));
    pill.append(el('span', 'pdot'), ext.toUpperCase());
    pill.addEventListener('click', () => {
      if (chosenExts.has(ext)) chosenExts.delete(ext); else chosenExts.add(ext);
      renderExtChoices();
    });
    frag.appendChild(pill);
  }
  $('extPills').replaceChildren(frag);
}

function setPreset(exts) {
  chosenExts = new Set(exts);
  renderExtChoices();
}

function chosenExtList() { return ALL_EXTS.filter((e) => chosenExts.has(e)); }

function renderWizardSummary() {
  const exts = chosenExtList();
  const line1 = el('div');
  line1.append(bold('Passo 1 — Dispositivo:'), ' ' + (wizardDiskLabel || wizardDisk) + ' (' + wizardDisk + ')');
  const line2 = el('div');
  line2.append(bold('Passo 2 — Extensões:'), ' ' + (exts.length ? exts.map((e) => '• ' + e.toUpperCase()).join(', ') : 'Todas'));
  const line3 = el('div');
  line3.append(bold('Ignorar arquivos de sistema:'), ' ' + ($('ignoreSysChk').checked ? 'Sim (dll, ini, bin, sys, exe...)' : 'Não'));
  $('wizSummary').replaceChildren(line1, line2, line3);
}

function onPrefDestChange(ev) {
  preferredDest = ev.target.value;
  showEl($('wizDriveBox'), preferredDest === 'drive');
  if (preferredDest === 'drive') loadDriveFolders('wizard');
}

// One click, one scan: while a start is on its way (until the page has seen
// the scan it started), a second click — of a double click, or on the other
// start button — starts nothing, and both buttons are disabled.
let scanStarting = false;

function setScanStarting(on) {
  scanStarting = on;
  $('startScanBtn').disabled = on;
  $('scanNowBtn').disabled = on;
}

async function startScan(path) {
  if (scanStarting) return;
  setScanStarting(true);
  try {
    await requestScan(path);
  } finally {
    setScanStarting(false);
  }
}

async function requestScan(path) {
  resetWave();
  const exts = chosenExtList().join(',');
  const ignoreSys = $('ignoreSysChk').checked ? '1' : '0';
  const live = preferredDest === 'drive' && $('autoUploadDriveChk').checked;
  const banner = 'Iniciando scan em ' + path + ' (extensões: ' + (exts || 'todas') + ')...';
  showBanner(banner, false);
  resetPreview();
  // The new scan has found nothing yet: no count of the last one stays on the button.
  selectedIds = new Set();
  totalRecoverable = 0;
  updateRecoverBtn();
  switchTab('dashboard');
  const params = { device: path, carving: '1', exts, ignore_sys: ignoreSys };
  if (live) {
    params.auto_drive = '1';
    params.drive_root_id = driveParentId || 'root';
    params.drive_root_name = driveParentName || 'Meu Drive';
  }
  let d = null;
  try { d = await apiJson('/api/scan', params); } catch (e) { /* the state shows the outcome */ }
  // A live upload asked for without a Drive session is not started; the scan
  // runs all the same, and the banner says why nothing goes to Drive (and
  // keeps saying it after the scan, unlike the start message).
  if (d && typeof d.drive_error === 'string' && d.drive_error) {
    showBanner(d.drive_error, false);
    startBanner = null;
  } else {
    startBanner = { text: banner, seq: pollSeq + 1 };
  }
  await pollState();
}

// ---- history ----

async function loadHistory() {
  let list;
  try { list = await apiJson('/api/history'); } catch (e) { return; }
  const box = $('historyList');
  if (!Array.isArray(list) || !list.length) {
    box.replaceChildren(previewMsg('Nenhum scan salvo ainda. Todo scan concluído ou parado com arquivos é salvo automaticamente aqui.'));
    return;
  }
  const frag = document.createDocumentFragment();
  for (const s of list) {
    const row = el('div', 'hist-row');
    const info = el('div', 'hist-info');
    const head = el('div', null, s.device_path);
    head.appendChild(el('span', 'orange-text', ' • ' + fmtCount((s.fs_count || 0) + (s.carved_count || 0)) + ' arquivos'));
    const sub = el('div', 'hist-sub', fmtDateTime(s.created_at) + ' • Duração: ' + fmtDuration(s.elapsed_secs) +
      ' • Extensões: ' + (s.exts_label || 'todas') + ' • ' + fmtBytes(s.scanned_bytes) + ' / ' + fmtBytes(s.total_bytes));
    info.append(head, sub);
    const load = el('button', 'btn-orange btn-small', 'Carregar');
    load.addEventListener('click', () => loadSavedScan(s.id));
    const del = el('button', 'btn-red btn-small', 'Excluir');
    del.addEventListener('click', () => deleteSavedScan(s.id));
    row.append(info, load, del);
    frag.appendChild(row);
  }
  box.replaceChildren(frag);
}

async function loadSavedScan(id) {
  let d;
  try { d = await apiJson('/api/history/load', { id }); } catch (e) { return; }
  if (!d || d.ok !== true) {
    // A saved scan that cannot be read, or a scan started while it was read.
    if (d && d.error) showBanner(d.error, false);
    return;
  }
  resetPreview();
  selectedIds = new Set();
  selectAllMode = false;
  $('selectAllChk').checked = false;
  updateRecoverBtn();
  switchTab('dashboard');
  pollState();
}

async function deleteSavedScan(id) {
  try { await fetch(apiUrl('/api/history/delete', { id })); } catch (e) { /* reload shows the list as it is */ }
  loadHistory();
}

// ---- reports ----

function renderReportSummary(st, pct) {
  const line = (label, text) => { const d = el('div'); d.append(bold(label), ' ' + text); return d; };
  const l2 = el('div');
  l2.append(bold('Status:'), ' ' + scanPhaseText(st, true) + ' • ', bold('Duração:'), ' ' + fmtDuration(st.elapsed_secs) + ' • ',
    bold('Velocidade:'), ' ' + (Number(st.speed_mb_s) || 0).toFixed(1) + ' MB/s (Pico: ' + peakSpeed.toFixed(1) + ' MB/s)');
  $('reportSummary').replaceChildren(
    line('Dispositivo:', st.device_path || '—'),
    l2,
    line('Escaneado:', fmtBytes(st.scanned_bytes) + ' / ' + fmtBytes(st.total_bytes) + ' (' + pct.toFixed(1) + '%)'),
    line('Arquivos com Nomes Reais (FS):', String(st.fs_count || 0)));
}

function renderExtTable(files) {
  const box = $('reportExtTable');
  if (!files.length) { box.replaceChildren(previewMsg('Nenhum arquivo listado ainda.')); return; }
  const frag = document.createDocumentFragment();
  for (const g of groupByExt(files)) {
    const row = el('div', 'ext-row');
    const name = el('span');
    name.append(el('span', 'edot'), g.ext);
    row.append(name, el('span', 'muted', g.ok + ' íntegros • ' + g.ov + ' sobrescritos'), el('span', null, fmtBytes(g.size)));
    frag.appendChild(row);
  }
  box.replaceChildren(frag);
}

async function exportReport() {
  let d;
  try { d = await apiJson('/api/report/export'); } catch (e) { return; }
  if (d.cancelled === true) return;
  if (d.ok === true) showBanner('Relatório CSV salvo com ' + d.count + ' arquivo(s) em ' + d.path, false);
  else showBanner(d.error || 'Erro ao exportar relatório.', false);
}

// ---- sign-in ----

function setAuthTab(tab) {
  authTab = tab;
  const reg = tab === 'register';
  showEl($('authName'), reg);
  $('localSubmitBtn').textContent = reg ? 'Criar Conta e Entrar' : 'Entrar';
  $('tabLoginBtn').classList.toggle('active', !reg);
  $('tabRegBtn').classList.toggle('active', reg);
  setLoginStatus('');
}

// The overlay's status line, scrolled into sight: with the reset box open the
// card scrolls at small window sizes and the line sits at its bottom.
function setLoginStatus(text) {
  const line = $('loginStatusMsg');
  line.textContent = text;
  if (text && !$('loginOverlay').classList.contains('hidden')) line.scrollIntoView({ block: 'nearest' });
}

function setUserBox(name, email, btn) {
  setText('userName', name);
  setText('userEmail', email);
  setText('userBtn', btn);
}

async function refreshAuthStatus() {
  let s;
  try { s = await apiJson('/api/auth/status'); } catch (e) { return null; }
  authLoggedIn = !!s.logged_in;
  if (s.error) setLoginStatus(s.error);
  else if (s.logging_in) setLoginStatus('Aguardando aprovação no navegador Google...');
  if (authLoggedIn && s.user) {
    authProvider = s.user.provider || 'local';
    showEl($('loginOverlay'), false);
    setUserBox(s.user.name || 'Usuário', s.user.email || '', 'Sair da Conta');
  } else {
    showEl($('loginOverlay'), true);
    setUserBox('Não conectado', 'Faça login para acessar', 'Entrar');
  }
  if (s.logging_in) {
    clearTimeout(authTimer);
    authTimer = setTimeout(refreshAuthStatus, 1000);
  }
  return s;
}

async function submitLocal() {
  const email = $('authEmail').value.trim();
  const password = $('authPass').value;
  const register = authTab === 'register';
  const params = register ? { name: $('authName').value.trim(), email, password } : { email, password };
  let d;
  try { d = await apiJson(register ? '/api/auth/register' : '/api/auth/local-login', params); } catch (e) { d = {}; }
  if (d.ok === true) { clearSignInForm(); refreshAuthStatus(); return; }
  setLoginStatus(d.error || 'Falha na autenticação.');
}

// Nothing typed into the overlay outlives the session it opened: on a shared
// computer the next person meets empty fields on the sign-in tab.
function clearSignInForm() {
  for (const id of ['authName', 'authEmail', 'authPass', 'forgotEmail', 'forgotCode', 'forgotNewPass']) $(id).value = '';
  showEl($('forgotBox'), false);
  setAuthTab('login');
}

function toggleForgot() {
  const box = $('forgotBox');
  const opening = box.classList.contains('hidden');
  showEl(box, opening);
  if (opening && $('authEmail').value) $('forgotEmail').value = $('authEmail').value;
}

async function sendResetCode() {
  setLoginStatus('Enviando código...');
  let d;
  try { d = await apiJson('/api/auth/forgot-password', { email: $('forgotEmail').value.trim() }); } catch (e) { d = {}; }
  setLoginStatus(d.ok === true ? 'Código enviado para seu e-mail!' : (d.error || 'Erro ao enviar código.'));
}

async function resetPassword() {
  let d;
  try {
    d = await apiJson('/api/auth/reset-password', {
      email: $('forgotEmail').value.trim(), code: $('forgotCode').value.trim(), password: $('forgotNewPass').value });
  } catch (e) { d = {}; }
  if (d.ok === true) {
    showEl($('forgotBox'), false);
    setLoginStatus('Senha redefinida! Faça login com a nova senha.');
  } else {
    setLoginStatus(d.error || 'Erro ao redefinir senha.');
  }
}

async function googleLogin() {
  setLoginStatus('Abrindo login oficial do Google no navegador...');
  try { await fetch(apiUrl('/api/auth/login')); } catch (e) { /* the status check reports it */ }
  clearTimeout(authTimer);
  authTimer = setTimeout(refreshAuthStatus, 1000);
}

async function onUserBtn() {
  if (authLoggedIn) {
    try { await fetch(apiUrl('/api/auth/logout')); } catch (e) { /* refreshed below */ }
    clearSignInForm();
    await refreshAuthStatus();
  }
  showEl($('loginOverlay'), true);
}

// ---- account settings ----

async function openSettings() {
  setText('settingsMsg', '');
  $('curPassInput').value = '';
  $('newPassInput').value = '';
  const local = authProvider === 'local';
  showEl($('changePassSection'), local);
  showEl($('googleAccountNote'), !local);
  try {
    const d = await apiJson('/api/smtp/get');
    $('smtpEnabledCheck').checked = d.enabled !== false;
    showMailService(d);
  } catch (e) { /* the box stays as it was */ }
  showEl($('settingsModal'), true);
}

// Without an e-mail service the box says so, and where to set one, instead of
// promising notices that could never be sent.
function showMailService(d) {
  const note = $('mailServiceNote');
  const none = typeof d.mail_service_note === 'string' && d.mail_service_note;
  note.textContent = none ? d.mail_service_note : MAIL_SERVICE_ON;
  note.classList.toggle('err-text', !!none);
}

async function changePassword() {
  let d;
  try { d = await apiJson('/api/auth/change-password', { current: $('curPassInput').value, new: $('newPassInput').value }); } catch (e) { d = {}; }
  setText('settingsMsg', d.ok === true ? 'Senha alterada com sucesso!' : (d.error || 'Erro ao trocar senha.'));
}

async function saveSmtpEnabled() {
  const on = $('smtpEnabledCheck').checked;
  let d;
  try { d = await apiJson('/api/smtp/save', { enabled: on ? '1' : '0' }); } catch (e) { d = {}; }
  if (d.ok === true) {
    setText('settingsMsg', on ? 'Notificações por e-mail ativadas!' : 'Notificações por e-mail desativadas.');
    showMailService(d);
  }
  else setText('settingsMsg', d.error || 'Erro ao atualizar preferência.');
}

async function sendTestMail() {
  setText('settingsMsg', 'Enviando e-mail de teste...');
  let d;
  try { d = await apiJson('/api/smtp/test'); } catch (e) { d = {}; }
  setText('settingsMsg', d.ok === true ? 'E-mail de teste enviado para ' + d.to + '!' : (d.error || 'Erro ao enviar teste.'));
}

async function deleteAccount() {
  try { await fetch(apiUrl('/api/auth/delete-account')); } catch (e) { /* refreshed below */ }
  showEl($('settingsModal'), false);
  clearSignInForm();
  refreshAuthStatus();
}

// ---- recovery destination ----

function selectionParam() { return selectAllMode ? 'all' : [...selectedIds].join(','); }

function openRecoverModal() {
  if (!selectAllMode && selectedIds.size === 0) return;
  driveMsg('modal', '', false);
  sendMsg('', false);
  setDestTab(preferredDest);
  showEl($('recoverModal'), true);
}

function setDestTab(tab) {
  const drive = tab === 'drive';
  $('destTabLocal').classList.toggle('active', !drive);
  $('destTabDrive').classList.toggle('active', drive);
  showEl($('destPaneLocal'), !drive);
  showEl($('destPaneDrive'), drive);
  if (drive) loadDriveFolders('modal');
}

async function recoverLocal() {
  showEl($('recoverModal'), false);
  showBanner('Escolha a pasta de destino...', false);
  let d;
  try { d = await apiJson('/api/recover', { ids: selectionParam() }, ['ids']); } catch (e) { return; }
  if (d.cancelled) { showBanner('', false); return; }
  // Refused at once (the scan's disk is not connected): the program's reason.
  if (typeof d.error === 'string' && d.error) { showBanner(d.error, false); return; }
  let text = 'Recuperados ' + d.recovered + ' arquivo(s) com nomes e pastas originais em ' + d.output_dir;
  if ((d.failed || 0) > 0) text += '; ' + d.failed + ' falharam' + (d.failed_reason ? ' (' + d.failed_reason + ')' : '');
  if ((d.incomplete || 0) > 0) {
    text += '; ' + d.incomplete + ' incompleto(s) na origem, salvo(s) só em parte' +
      (d.incomplete_reason ? ' (' + d.incomplete_reason + ')' : '');
  }
  showBanner(text, false);
  // Recovered rows change their status and date: show them.
  loadFiles();
}

async function sendToDrive() {
  const params = {
    ids: selectionParam(),
    root_id: driveParentId || driveRootIdCached || '',
    by_ext: $('modalDriveByExt').checked ? '1' : '0',
    zip_batch: $('modalDriveZipBatch').checked ? '1' : '0',
  };
  const name = driveParentName;
  sendMsg('', false);
  let r, d;
  try {
    r = await fetch(apiUrl('/api/recover-drive', params, ['ids']));
    d = await r.json();
  } catch (e) { return; }
  // A refused send (no Drive session, no scan) is told in the dialog, beside
  // the way to connect when that is what is missing; nothing was started.
  if (d && d.error) {
    sendMsg(d.error, r.status === 401);
    return;
  }
  showEl($('recoverModal'), false);
  showBanner('Iniciando envio direto para o Google Drive (' + name + ')...', false);
  pollState();
}

function sendMsg(text, withConnect) {
  const line = $('driveSendMsg');
  line.replaceChildren();
  if (text) line.append(el('span', null, text));
  if (withConnect) line.append(connectButton('modal'));
}

// ---- Drive folder browsers ----

const DRIVE_BROWSERS = {
  modal: {
    list: 'driveFolderList', crumb: 'driveBreadcrumb', input: 'newFolderName', msg: 'driveModalMsg', prefix: '', action: 'Abrir',
    empty: 'Nenhuma subpasta aqui. Você pode enviar direto para esta pasta ou criar uma nova acima.',
  },
  wizard: {
    list: 'wizDriveFolderList', crumb: 'wizDriveBreadcrumb', input: 'wizNewFolderName', msg: 'wizDriveMsg',
    prefix: 'Pasta selecionada: ', action: 'Selecionar',
    empty: 'Nenhuma subpasta aqui — os arquivos serão enviados para esta pasta (subpastas por extensão).',
  },
};

function connectButton(which) {
  const b = el('button', 'btn-orange btn-small', 'Conectar Google Drive agora');
  b.addEventListener('click', () => connectDrive(which));
  return b;
}

// A browser's own message line (empty text clears it), with the way to
// connect Drive beside it when asked.
function driveMsg(which, text, withConnect) {
  const line = $(DRIVE_BROWSERS[which].msg);
  line.replaceChildren();
  if (text) line.append(el('span', null, text));
  if (withConnect) line.append(connectButton(which));
}

function setDriveFolder(id, name) {
  driveParentId = id;
  driveParentName = name;
}

async function loadDriveFolders(which) {
  const b = DRIVE_BROWSERS[which];
  const list = $(b.list);
  list.replaceChildren(previewMsg('Carregando pastas do Google Drive...'));
  let d;
  try { d = await apiJson('/api/drive/folders', { parent: driveParentId }); } catch (e) { return; }
  if (d.error) {
    list.replaceChildren(el('div', 'err-text', d.error), connectButton(which));
    return;
  }
  driveRootIdCached = d.root_id || 'root';
  if (!driveParentId) driveParentId = driveRootIdCached;

  const crumb = $(b.crumb);
  const home = el('button', 'link-btn', 'Meu Drive');
  home.addEventListener('click', () => { setDriveFolder('root', 'Meu Drive'); loadDriveFolders(which); });
  crumb.replaceChildren();
  if (b.prefix) crumb.append(b.prefix);
  crumb.append(home);
  if (driveParentName !== 'Meu Drive') crumb.append(' › ', bold(driveParentName));
  setText('confirmDriveBtn', 'Enviar para: ' + driveParentName);

  const folders = Array.isArray(d.folders) ? d.folders : [];
  if (!folders.length) { list.replaceChildren(previewMsg(b.empty)); return; }
  const frag = document.createDocumentFragment();
  for (const f of folders) {
    const row = el('div', 'folder-row');
    row.append(svgIcon(ICON_FOLDER), el('span', null, f.name), el('button', 'btn-ghost btn-small', b.action));
    row.addEventListener('click', () => { setDriveFolder(f.id, f.name); loadDriveFolders(which); });
    frag.appendChild(row);
  }
  list.replaceChildren(frag);
}

async function makeDriveFolder(which) {
  const input = $(DRIVE_BROWSERS[which].input);
  const name = input.value.trim();
  if (!name) return;
  let d;
  try { d = await apiJson('/api/drive/mkdir', { name, parent: driveParentId }); } catch (e) { return; }
  if (!d || !d.id) {
    if (d && d.error) driveMsg(which, d.error, false);
    return;
  }
  driveMsg(which, '', false);
  input.value = '';
  setDriveFolder(d.id, d.name);
  loadDriveFolders(which);
}

// Connect results go where the button was pressed: inside the recovery
// dialog they are shown in it, not in the banner behind its overlay.
function driveNotice(text) {
  if (driveConnFrom === 'modal' && !$('recoverModal').classList.contains('hidden')) driveMsg('modal', text, false);
  else showBanner(text, false);
}

async function connectDrive(which) {
  driveConnFrom = which === 'modal' ? 'modal' : 'wizard';
  driveNotice('Abrindo autorização do Google Drive no navegador (sua conta atual não será alterada)...');
  try { await fetch(apiUrl('/api/auth/login', { mode: 'drive' })); } catch (e) { /* the check reports it */ }
  clearTimeout(driveConnTimer);
  driveConnTimer = setTimeout(checkDriveConnect, 1000);
}

async function checkDriveConnect() {
  driveConnTimer = null;
  let s;
  try { s = await apiJson('/api/auth/status'); } catch (e) { return; }
  if (s.logging_in) { driveConnTimer = setTimeout(checkDriveConnect, 1000); return; }
  if (s.drive_connected) {
    driveNotice('Google Drive conectado (' + (s.drive_email || '') + ')! Sua conta ' + $('userEmail').textContent + ' foi mantida.');
    loadDriveFolders('modal');
    loadDriveFolders('wizard');
  } else if (s.error) {
    driveNotice(s.error);
  }
}

// ---- wiring and start ----

async function checkPermissions() {
  try {
    const d = await apiJson('/api/permissions/check');
    platformOs = typeof d.os === 'string' ? d.os : '';
  } catch (e) { /* unknown platform: no platform actions offered */ }
}

function wire() {
  const on = (id, ev, fn) => $(id).addEventListener(ev, fn);
  for (const btn of document.querySelectorAll('.nav-item')) btn.addEventListener('click', () => switchTab(btn.dataset.tab));
  on('supportBtn', 'click', () => { fetch(apiUrl('/api/open-support')).catch(() => {}); });
  on('userBtn', 'click', onUserBtn);
  on('searchInput', 'input', () => loadFiles());
  on('recoverBtn', 'click', openRecoverModal);
  on('bellBtn', 'click', openNotifications);
  on('notifClose', 'click', () => showEl($('notifModal'), false));
  on('gearBtn', 'click', openSettings);
  on('settingsClose', 'click', () => showEl($('settingsModal'), false));

  on('scanNowBtn', 'click', scanNow);
  on('pauseBtn', 'click', () => scanAction('/api/pause'));
  on('resumeBtn', 'click', () => scanAction('/api/resume'));
  on('stopBtn', 'click', () => scanAction('/api/stop'));
  on('filesList', 'click', onFilesClick);
  on('selectAllChk', 'change', onSelectAll);

  for (let i = 1; i <= 3; i++) on('wizStepBtn' + i, 'click', () => setWizardStep(i));
  on('pickImageBtn', 'click', pickImage);
  on('presetDocs', 'click', () => setPreset(['pdf', 'docx', 'xlsx']));
  on('presetPhotos', 'click', () => setPreset(['jpg', 'png']));
  on('presetAll', 'click', () => setPreset(ALL_EXTS));
  on('wiz2Back', 'click', () => setWizardStep(1));
  on('wiz2Next', 'click', () => setWizardStep(3));
  on('wiz3Back', 'click', () => setWizardStep(2));
  on('startScanBtn', 'click', () => startScan(wizardDisk));
  for (const r of document.querySelectorAll('input[name="prefDest"]')) r.addEventListener('change', onPrefDestChange);
  on('wizMkdirBtn', 'click', () => makeDriveFolder('wizard'));
  on('wizDriveRefreshBtn', 'click', () => loadDriveFolders('wizard'));

  on('historyRefreshBtn', 'click', loadHistory);
  on('exportBtn', 'click', exportReport);

  on('tabLoginBtn', 'click', () => setAuthTab('login'));
  on('tabRegBtn', 'click', () => setAuthTab('register'));
  on('localSubmitBtn', 'click', submitLocal);
  on('forgotLink', 'click', toggleForgot);
  on('sendCodeBtn', 'click', sendResetCode);
  on('resetPassBtn', 'click', resetPassword);
  on('googleLoginBtn', 'click', googleLogin);

  on('changePassBtn', 'click', changePassword);
  on('smtpEnabledCheck', 'change', saveSmtpEnabled);
  on('smtpTestBtn', 'click', sendTestMail);
  on('deleteAccountBtn', 'click', deleteAccount);

  // Enter in a field does what its form's button does.
  const onEnter = (ids, fn) => {
    for (const id of ids) {
      on(id, 'keydown', (ev) => {
        if (ev.key === 'Enter' && !ev.isComposing) { ev.preventDefault(); fn(); }
      });
    }
  };
  onEnter(['authName', 'authEmail', 'authPass'], submitLocal);
  onEnter(['forgotEmail'], sendResetCode);
  onEnter(['forgotCode', 'forgotNewPass'], resetPassword);
  onEnter(['curPassInput', 'newPassInput'], changePassword);
  onEnter(['newFolderName'], () => makeDriveFolder('modal'));
  onEnter(['wizNewFolderName'], () => makeDriveFolder('wizard'));

  on('recoverClose', 'click', () => showEl($('recoverModal'), false));
  on('destTabLocal', 'click', () => setDestTab('local'));
  on('destTabDrive', 'click', () => setDestTab('drive'));
  on('recoverLocalBtn', 'click', recoverLocal);
  on('confirmDriveBtn', 'click', sendToDrive);
  on('mkdirBtn', 'click', () => makeDriveFolder('modal'));
  on('driveRefreshBtn', 'click', () => loadDriveFolders('modal'));
}

// Called by the program while it closes: one line per thing it still
// finishes (uploads stopping, the scan being saved). The page behind is left
// alone and can no longer be used.
window.quarnoClosing = function (lines) {
  const overlay = $('closingOverlay');
  if (overlay.classList.contains('hidden')) {
    for (const child of document.body.children) if (child !== overlay) child.inert = true;
    if (document.activeElement) document.activeElement.blur();
    overlay.classList.remove('hidden');
  }
  $('closingLines').replaceChildren(...lines.map((line) => el('div', null, line)));
};

wire();
drawWave();
renderFiles([]);
// Page start: each step runs without waiting for the one before.
renderExtChoices();
loadDisks();
refreshAuthStatus();
checkPermissions();
pollState();
