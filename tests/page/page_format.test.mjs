// The page's pure helpers, loaded straight out of the page's own sources
// (assets/page/formatters.js, and the page's script for what it must never
// do), so the page and these tests share one copy. Run with TZ=UTC: dates are
// shown in local time.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

const pageDir = process.env.QUARNO_PAGE_DIR ?? new URL('../../assets/page/', import.meta.url).pathname;
const piece = (name) => readFileSync(pageDir + '/' + name, 'utf8');

const pure = vm.createContext({});
vm.runInContext(piece('formatters.js'), pure);
const mainScript = piece('script.js');
const markupSource = piece('markup.html');
const wholePage = ['markup.html', 'style.css', 'formatters.js', 'script.js'].map(piece).join('\n');

test('fmtBytes: binary units with one decimal, two for GB', () => {
  const cases = [
    [undefined, '0 B'], [null, '0 B'], [0, '0 B'], [1, '1 B'], [1023, '1023 B'],
    [1024, '1.0 KB'], [1536, '1.5 KB'], [1048575, '1024.0 KB'],
    [1048576, '1.0 MB'], [1073741823, '1024.0 MB'],
    [1073741824, '1.00 GB'], [5.5 * 1073741824, '5.50 GB'], [4e12, '3725.29 GB'],
  ];
  for (const [n, want] of cases) assert.equal(pure.fmtBytes(n), want, `fmtBytes(${n})`);
});

test('fmtDuration: hours only when present, two-digit minutes and seconds', () => {
  const cases = [
    [undefined, '—'], [null, '—'], ['abc', '—'], [NaN, '—'],
    [0, '00m 00s'], [-5, '00m 00s'], [59.9, '00m 59s'], [61, '01m 01s'],
    [3599, '59m 59s'], [3600, '1h 00m 00s'], [3725, '1h 02m 05s'], [100000, '27h 46m 40s'],
  ];
  for (const [s, want] of cases) assert.equal(pure.fmtDuration(s), want, `fmtDuration(${s})`);
});

test('fmtCount groups thousands with dots', () => {
  const cases = [[0, '0'], [999, '999'], [1000, '1.000'], [1234567, '1.234.567'], [undefined, '0']];
  for (const [n, want] of cases) assert.equal(pure.fmtCount(n), want);
});

test('wavePath: cubic joins with both control points on the middle x', () => {
  // Peak 10 is the floor of the scale: 5 sits half way up, 10 at the top.
  const p = pure.wavePath([5, 10], 10);
  assert.equal(p.line, 'M0.0,84.5 C210.0,84.5 210.0,18.0 420.0,18.0');
  assert.equal(p.area, p.line + ' L420.0,165 L0.0,165 Z');

  // A peak below 10 still scales against 10.
  assert.equal(pure.wavePath([1, 2], 2).line, 'M0.0,137.7 C210.0,137.7 210.0,124.4 420.0,124.4');

  // Three samples spread over the width; the peak sets the top.
  const three = pure.wavePath([40, 0, 20], 40).line;
  assert.equal(three, 'M0.0,18.0 C105.0,18.0 105.0,151.0 210.0,151.0 C315.0,151.0 315.0,84.5 420.0,84.5');

  assert.equal(pure.wavePath([], 0), null);
  assert.equal(pure.wavePath([7], 7), null);
});

test('addSpeedSample keeps the last 24 readings above 0.05 and the peak', () => {
  const samples = [];
  let peak = 0;
  for (const v of [0, 0.05, null, 'x']) peak = pure.addSpeedSample(samples, peak, v);
  assert.deepEqual([...samples], []);
  assert.equal(peak, 0);
  for (let i = 1; i <= 30; i++) peak = pure.addSpeedSample(samples, peak, i === 3 ? 99 : i);
  assert.equal(samples.length, 24);
  assert.equal(samples[0], 7);
  assert.equal(samples[23], 30);
  assert.equal(peak, 99, 'a dropped sample still counts for the peak');
});

test('isPermissionError: the texts that offer authorization', () => {
  const cases = [
    ['Erro ao abrir: Permission denied (os error 13)', true],
    ['Operation not permitted (os error 1)', true],
    ['falhou (os error 1)', true],
    ['falhou: os error 13', true],
    ['falhou (os error 123)', false],
    ['falhou (os error 10)', false],
    ['No such file or directory (os error 2)', false],
    ['', false],
    [null, false],
  ];
  for (const [text, want] of cases) assert.equal(pure.isPermissionError(text), want, String(text));
});

test('driveBannerText: running, finished and idle uploads', () => {
  const cases = [
    [null, null],
    [{ running: false, total: 0 }, null],
    [{ running: true, sent: 2, total: 5, errors: 0, last_file: 'a.jpg', phase: 'Enviando arquivos para o Google Drive', eta_secs: null, zips_total: 0 },
      'Google Drive (Enviando arquivos para o Google Drive): 2/5 enviados (0 erros) — a.jpg'],
    [{ running: true, sent: 0, total: 9, errors: 1, last_file: '', phase: '', eta_secs: 75, zips_done: 1, zips_total: 3 },
      'Google Drive (streaming direto, zero disco): 0/9 enviados (1 erros) • Lotes: 1/3 — enviando... • ETA ~01m 15s'],
    [{ running: false, sent: 4, total: 4, errors: 0 }, 'Google Drive concluído: 4/4 arquivo(s) processado(s) na nuvem'],
    [{ running: false, sent: 3, total: 4, errors: 1, last_error: 'quota' },
      'Google Drive concluído: 3/4 arquivo(s) processado(s) na nuvem (1 erro(s): quota)'],
  ];
  for (const [drive, want] of cases) assert.equal(pure.driveBannerText(drive), want);
});

test('notifLine splits the bracketed seconds into a date', () => {
  const cases = [
    ['[0]   API /api/pause', { when: '01/01/1970, 00:00:00', text: 'API /api/pause' }],
    ['[1766000000] Login local OK: a@b.c', { when: '17/12/2025, 19:33:20', text: 'Login local OK: a@b.c' }],
    ['[12x] not a stamp', { when: null, text: '[12x] not a stamp' }],
    ['sem data', { when: null, text: 'sem data' }],
  ];
  for (const [line, want] of cases) assert.deepEqual({ ...pure.notifLine(line) }, want);
});

test('fmtDateTime writes a two-digit Brazilian date and time', () => {
  assert.equal(pure.fmtDateTime(1700000000), '14/11/2023, 22:13:20');
  assert.equal(pure.fmtDateTime('x'), '—');
});

test('shortName cuts after ten characters, counting characters not UTF-16 units', () => {
  const cases = [
    ['foto_de_ferias_2024', 'foto_de_fe...'],
    ['abcdefghij', 'abcdefghij'],
    ['abcdefghijk', 'abcdefghij...'],
    ['😀😀😀😀😀😀😀😀😀😀😀', '😀😀😀😀😀😀😀😀😀😀...'],
    ['', ''],
    [undefined, ''],
  ];
  for (const [name, want] of cases) assert.equal(pure.shortName(name), want);
});

test('groupByExt: largest groups first, ties in the order first met', () => {
  const files = [
    { ext: 'txt', status: 'active', size: 10 },
    { ext: 'jpg', status: 'deleted', size: 100 },
    { ext: '', status: 'active', size: 1 },
    { ext: 'JPG', status: 'overwritten', size: 50 },
    { ext: 'txt', status: 'overwritten', size: 5 },
    { ext: 'pdf', status: 'recovered', size: 7 },
    { status: 'active', size: 2 },
  ];
  const got = Array.from(pure.groupByExt(files), (g) => [g.ext, g.ok, g.ov, g.size]);
  assert.deepEqual(got, [
    ['TXT', 1, 1, 15],
    ['JPG', 1, 1, 150],
    ['BIN', 2, 0, 3],
    ['PDF', 1, 0, 7],
  ]);
});

test('filePath joins folder and name with one slash', () => {
  const cases = [
    ['', 'a.txt', '/a.txt'], ['/', 'a.txt', '/a.txt'], [undefined, 'a.txt', '/a.txt'],
    ['/Fotos', 'b.jpg', '/Fotos/b.jpg'], ['/Fotos/', 'b.jpg', '/Fotos/b.jpg'], ['/A/B', '<i>.txt', '/A/B/<i>.txt'],
  ];
  for (const [folder, name, want] of cases) assert.equal(pure.filePath(folder, name), want, `${folder} + ${name}`);
});

test('statusLabel names the four statuses and falls back to Pronto', () => {
  const cases = [['recovered', 'Recuperado'], ['overwritten', 'Sobrescrito'], ['deleted', 'Deletado'],
    ['active', 'Íntegro'], ['other', 'Pronto'], [undefined, 'Pronto']];
  for (const [status, want] of cases) assert.equal(pure.statusLabel(status)[0], want);
});

test('queryString encodes values in key order, ids as they are', () => {
  assert.equal(pure.queryString({}), '');
  assert.equal(pure.queryString({ q: 'a b&c=d', folder: '' }), '?q=a%20b%26c%3Dd&folder=');
  assert.equal(pure.queryString({ ids: '3,5,8', root_id: 'x/y' }, ['ids']), '?ids=3,5,8&root_id=x%2Fy');
  assert.equal(pure.queryString({ device: '/tmp/é #1.img' }), '?device=%2Ftmp%2F%C3%A9%20%231.img');
});

test('partial previews: a note when less than the whole file arrived, none when all of it did', () => {
  const MiB = 1048576;
  const tail = '; o que não aparece aqui não indica dano — recupere o arquivo para vê-lo inteiro.';
  const cases = [
    [3 * MiB, 5 * MiB, 'Prévia parcial: só o início do arquivo foi lido (3.0 MB de 5.0 MB)' + tail],
    [262144, 409600, 'Prévia parcial: só o início do arquivo foi lido (256.0 KB de 400.0 KB)' + tail],
    [100, 100, null], [100, 40, null], [0, 0, null], [100, undefined, null], [100, 'x', null],
  ];
  for (const [got, size, want] of cases) assert.equal(pure.partialPreviewNote(got, size), want, `${got} of ${size}`);
  assert.equal(pure.partialPreviewUnshown(6 * MiB, 8 * MiB),
    'Prévia indisponível: só o início do arquivo foi lido (6.0 MB de 8.0 MB) e ele não pode ser mostrado sozinho. ' +
    'Isso não indica dano — recupere o arquivo para vê-lo inteiro.');
});

test('textPreviewRead: text kinds are read up to the program\'s text cap, other kinds whole', () => {
  const cases = [['txt', 409600, 262144], ['TXT', 100, 100], ['md', 262145, 262144], ['json', 262144, 262144],
    ['zip', 409600, 409600], ['bin', 409600, 409600], ['', 5, 5], ['txt', undefined, 0]];
  for (const [ext, size, want] of cases) assert.equal(pure.textPreviewRead(ext, size), want, `${ext} ${size}`);
  // The same kinds and cap as the program's preview table.
  const table = readFileSync(pageDir + '/../../src/gui/api/preview.cpp', 'utf8');
  const textKinds = [...table.matchAll(/\{"(\w+)", \{PreviewForm::text, kTextPreviewCap/g)].map((m) => m[1]);
  const [pageKinds, pageCap] = vm.runInContext('[TEXT_PREVIEW_EXTS, TEXT_PREVIEW_CAP]', pure);
  assert.deepEqual(textKinds, [...pageKinds]);
  const header = readFileSync(pageDir + '/../../src/gui/api/preview.hpp', 'utf8');
  assert.match(header, new RegExp('kTextPreviewCap = 256 \\* 1024;'));
  assert.equal(pageCap, 256 * 1024);
});

test('scanPhaseText: a failed scan shows its failure, never the phase it stopped in', () => {
  const err = 'Erro ao abrir /x.img: No such file or directory (os error 2)';
  const cases = [
    [{ status: 'error', phase: 'Iniciando...', error: err }, false, 'Falha na varredura'],
    [{ status: 'error', phase: 'Iniciando...', error: err }, true, 'Falha na varredura: ' + err],
    [{ status: 'error', phase: 'Iniciando...', error: null }, true, 'Falha na varredura'],
    [{ status: 'running', phase: 'Escaneando disco...' }, true, 'Escaneando disco...'],
    [{ status: 'idle' }, false, 'Pronto'],
    [null, true, 'Pronto'],
  ];
  for (const [st, withError, want] of cases) assert.equal(pure.scanPhaseText(st, withError), want);
});

test('the page script writes no markup and runs no text as code', () => {
  const sinks = [/\.innerHTML\b/, /\.outerHTML\b/, /insertAdjacentHTML/, /document\.write/, /\beval\s*\(/,
    /new\s+Function\b/, /setTimeout\(\s*['"`]/, /setInterval\(\s*['"`]/, /\bon[a-z]+\s*=\s*['"`]/, /setAttribute\(\s*['"]on/];
  for (const re of sinks) assert.doesNotMatch(mainScript, re);
  const markup = markupSource.replace(/<script[\s\S]*?<\/script>/g, '');
  assert.doesNotMatch(markup, /\son[a-z]+="/, 'inline handler in markup');
});

test('the page fetches nothing outside its own scheme', () => {
  const urls = wholePage.match(/\b(?:https?:)?\/\/[a-z0-9.-]+/gi) ?? [];
  const foreign = urls.filter((u) => !u.startsWith('//localhost') && u !== 'http://www.w3.org');
  assert.deepEqual(foreign, []);
});
