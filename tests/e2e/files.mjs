// The file browser in a real browser, logged in as the unprivileged test
// user, against a fixture tree made here. Run by e2e_console, which sets
// LANTERN_E2E_URL, LANTERN_E2E_SCREENSHOTS and LANTERN_E2E_SANDBOX.
import { chromium } from 'playwright-core';
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  chownSync, chmodSync, existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync,
  rmSync, statSync, utimesSync, writeFileSync, openSync, writeSync, closeSync,
} from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { checkResultPage, clickAndLoad, logIn } from './steps.mjs';

const base = process.env.LANTERN_E2E_URL;
const shots = process.env.LANTERN_E2E_SCREENSHOTS || '.';
const sandbox = process.env.LANTERN_E2E_SANDBOX;
mkdirSync(shots, { recursive: true });

function check(condition, what) {
  if (!condition) throw new Error(`FAILED: ${what}`);
  console.log(`ok: ${what}`);
}

const uid = Number(execFileSync('id', ['-u', 'zlktest']).toString().trim());
const gid = Number(execFileSync('id', ['-g', 'zlktest']).toString().trim());
const own = (p) => chownSync(p, uid, gid);

// The fixture: the user's directory with files of known sizes and ages.
const top = mkdtempSync('/tmp/zlk-e2e-files-');
chmodSync(top, 0o755);
const dir = join(top, 'share');
mkdirSync(dir);
own(dir);
const now = Date.now() / 1000;
const fixture = [
  ['beta.txt', 'needle beta\n', 3000],
  ['Alpha.txt', 'alpha\n'.repeat(400), 1000],
  ['gamma.log', 'needle gamma\nneedle again\nthird needle\n', 2000],
];
for (const [name, body, age] of fixture) {
  const p = join(dir, name);
  writeFileSync(p, body);
  own(p);
  utimesSync(p, now - age, now - age);
}
mkdirSync(join(dir, 'nested'));
own(join(dir, 'nested'));
writeFileSync(join(dir, 'nested', 'deep.txt'), 'a needle deep down\n');
own(join(dir, 'nested', 'deep.txt'));

const url = (path, query = '') => base + encodeURI(path).replace(/#/g, '%23') + query;

function peakMemoryKiB() {
  const pid = readFileSync(join(sandbox, 'var/run/lanternd.pid'), 'utf8').trim();
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(/VmHWM:\s+(\d+)/.exec(status)[1]);
}

async function rowNames(page) {
  return page.$$eval('table tr td:nth-child(2) a', (as) => as.map((a) => a.textContent));
}

const profile = mkdtempSync(join(tmpdir(), 'zelkova-chromium-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  ignoreHTTPSErrors: true,
  viewport: { width: 1100, height: 760 },
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
let failed = false;
try {
  const page = context.pages()[0] ?? await context.newPage();
  page.on('dialog', (d) => d.accept());
  const problems = [];
  page.on('response', (r) => { if (r.status() >= 400) problems.push(`${r.status()} ${r.url()}`); });

  await logIn(page, 'zlktest', 'Zelkova-Test-1');

  // Listing in its three orders.
  await page.goto(url(dir));
  let names = await rowNames(page);
  check(JSON.stringify(names) === JSON.stringify(['.', '..', 'nested', 'Alpha.txt', 'beta.txt', 'gamma.log']),
        `listing sorted by name: ${names}`);
  await page.screenshot({ path: join(shots, 'files-by-name.png'), fullPage: true });
  await clickAndLoad(page, 'a[title="Sort By Size"]');
  names = await rowNames(page);
  check(names.slice(3).join() === 'Alpha.txt,gamma.log,beta.txt', `listing sorted by size: ${names}`);
  await page.screenshot({ path: join(shots, 'files-by-size.png'), fullPage: true });
  await clickAndLoad(page, 'a[title="Sorted By Date and Time"]');
  names = await rowNames(page);
  check(names.slice(3).join() === 'Alpha.txt,gamma.log,beta.txt'.split(',').sort(
    (a, b) => statSync(join(dir, b)).mtimeMs - statSync(join(dir, a)).mtimeMs).join(),
        `listing sorted by date: ${names}`);
  check((await page.innerText('body')).includes('2,400'), 'sizes carry thousands separators');
  await page.screenshot({ path: join(shots, 'files-by-date.png'), fullPage: true });

  // Information page.
  await page.goto(url(dir));
  // Wait for the new page's address: reading at once may still read the listing.
  await Promise.all([page.waitForURL(/\?INFO$/),
                     page.click(`a[href="${encodeURI(join(dir, 'gamma.log'))}?INFO"]`)]);
  const info = await page.innerText('body');
  check(info.includes('File Information') && info.includes('zlktest') && info.includes('Current File Usage'),
        'the information page shows owner, times and usage');
  await page.screenshot({ path: join(shots, 'files-info.png'), fullPage: true });

  // Download.
  const download = await context.request.get(url(join(dir, 'Alpha.txt')));
  check(download.status() === 200 && (await download.text()) === 'alpha\n'.repeat(400), 'download returns the bytes');

  // Upload: a small file, then 50 MiB while the daemon's memory stays flat.
  const small = join(top, 'small-upload.txt');
  writeFileSync(small, 'uploaded through the browser\n');
  await page.goto(url(dir, '?UPLOAD'));
  await page.screenshot({ path: join(shots, 'files-upload-page.png'), fullPage: true });
  await page.setInputFiles('input[name=UploadFile]', small);
  await clickAndLoad(page, 'input[type=submit][value=Upload]');
  check(readFileSync(join(dir, 'small-upload.txt'), 'utf8') === 'uploaded through the browser\n',
        'the small upload arrived');
  await checkResultPage(page, 'upload result');
  const big = join(top, 'big-upload.bin');
  const fd = openSync(big, 'w');
  const block = Buffer.alloc(1 << 20);
  for (let i = 0; i < 50; i++) { block.fill(i); writeSync(fd, block); }
  closeSync(fd);
  const before = peakMemoryKiB();
  await page.goto(url(dir, '?UPLOAD'));
  await page.setInputFiles('input[name=UploadFile]', big);
  await Promise.all([page.waitForLoadState('load', { timeout: 120000 }), page.click('input[type=submit][value=Upload]')]);
  const after = peakMemoryKiB();
  const hash = (p) => createHash('sha256').update(readFileSync(p)).digest('hex');
  check(statSync(join(dir, 'big-upload.bin')).size === 50 << 20 && hash(big) === hash(join(dir, 'big-upload.bin')),
        'the 50 MiB upload arrived whole');
  check(after - before < 16 * 1024, `the daemon's peak memory grew by ${after - before} KiB during the 50 MiB upload`);
  await page.screenshot({ path: join(shots, 'files-after-upload.png'), fullPage: true });

  // Edit and save, UTF-8 and ANSI.
  const edited = join(dir, 'beta.txt');
  await page.goto(url(edited, '?EDIT'));
  await page.fill('textarea[name=EDITFILE]', 'grüße\nzweite Zeile\n');
  await page.check('#FTUTF8');
  await page.screenshot({ path: join(shots, 'files-edit.png'), fullPage: true });
  await Promise.all([page.waitForURL(url(dir)), page.click('input[type=submit][value="Save Changes"]')]);
  check(readFileSync(edited).equals(Buffer.from('\uFEFFgrüße\r\nzweite Zeile\r\n')), 'UTF-8 save: mark and text');
  await page.goto(url(edited, '?EDIT'));
  check((await page.inputValue('textarea[name=EDITFILE]')).startsWith('grüße'), 'the saved text comes back');
  await page.check('#FTANSI');
  await Promise.all([page.waitForURL(url(dir)), page.click('input[type=submit][value="Save Changes"]')]);
  check(readFileSync(edited).equals(Buffer.from('gr\xfc\xdfe\nzweite Zeile\n', 'latin1')),
        'ANSI save: local character set, Unix line ends');

  // Folders, links, rename, attributes and delete through the information forms.
  await page.goto(url(dir, '?INFO'));
  await page.fill('input[name=CREATE_FOLDER_NAME]', 'made here');
  await clickAndLoad(page, 'input[value="Create Subdirectory"]');
  check(statSync(join(dir, 'made here')).isDirectory(), 'a folder was created');
  await checkResultPage(page, 'folder creation result');
  await page.goto(url(join(dir, 'gamma.log'), '?INFO'));
  await page.fill('input[name=SYMLINK_PATH]', join(dir, 'gamma-link'));
  await clickAndLoad(page, 'input[value="Create Symbolic Link"]');
  check(readlinkSync(join(dir, 'gamma-link')) === join(dir, 'gamma.log'), 'a symbolic link was created');
  await checkResultPage(page, 'symbolic link result');
  await page.goto(url(join(dir, 'gamma.log'), '?INFO'));
  await page.fill('input[name=HARDLINK_PATH]', join(dir, 'gamma-hard'));
  await clickAndLoad(page, 'input[value="Create Hard Link"]');
  check(statSync(join(dir, 'gamma.log')).nlink === 2, 'a hard link was created');
  await page.goto(url(dir));
  await page.screenshot({ path: join(shots, 'files-links.png'), fullPage: true });
  await page.goto(url(join(dir, 'small-upload.txt'), '?INFO'));
  await page.fill('input[name=NEW_NAME]', join(dir, 'renamed.txt'));
  await clickAndLoad(page, 'input[value=Rename]');
  check(existsSync(join(dir, 'renamed.txt')) && !existsSync(join(dir, 'small-upload.txt')), 'the file was renamed');
  await checkResultPage(page, 'rename result');
  await page.goto(url(join(dir, 'renamed.txt'), '?ATTR'));
  await page.uncheck('#IROTH');
  await page.check('#IWGRP');
  await page.screenshot({ path: join(shots, 'files-attributes.png'), fullPage: true });
  await clickAndLoad(page, 'input[value="Set Attributes"]');
  check((statSync(join(dir, 'renamed.txt')).mode & 0o777) === 0o660, 'the permissions were changed');
  await checkResultPage(page, 'attributes result');
  await page.goto(url(join(dir, 'renamed.txt'), '?INFO'));
  await clickAndLoad(page, 'input[value=Delete]');
  check(!existsSync(join(dir, 'renamed.txt')), 'the file was deleted');
  await checkResultPage(page, 'delete result');
  await page.goto(url(join(dir, 'gamma-link'), '?INFO'));
  await clickAndLoad(page, 'input[value=Delete]');
  check(!existsSync(join(dir, 'gamma-link')) && existsSync(join(dir, 'gamma.log')), 'the link was deleted, not its target');
  await page.goto(url(join(dir, 'made here'), '?INFO'));
  await page.screenshot({ path: join(shots, 'files-folder-info.png'), fullPage: true });
  await clickAndLoad(page, 'input[value="Delete Directory and Contents"]');
  check(!existsSync(join(dir, 'made here')), 'the folder was removed');
  await checkResultPage(page, 'folder removal result');

  // Text search with subdirectories, then the matching lines of one file.
  await page.goto(url(dir, '?SEARCH'));
  await page.fill('input[name=Pattern]', 'needle');
  await page.check('#SearchSubDir');
  await page.screenshot({ path: join(shots, 'files-search-form.png'), fullPage: true });
  await Promise.all([page.waitForURL(/\?GREP=/), page.click('input[type=submit][value=Search]')]);
  const results = (await page.innerText('body')).replace(/\u00a0/g, ' ');
  // gamma.log, its hard link and nested/deep.txt hold the word; beta.txt lost it in the edit.
  check(results.includes(`Search Directory: ${join(dir, 'nested')}`) && results.includes('deep.txt') &&
        results.includes('gamma-hard') && results.includes('Total files found: 3'),
        `the search finds the files, grouped by directory: ${results}`);
  await page.screenshot({ path: join(shots, 'files-search-results.png'), fullPage: true });
  await checkResultPage(page, 'search results');
  await page.goto(url(join(dir, 'gamma.log'), '?TAIL=on&Pattern=needle&Lines=2'));
  const lines = await page.innerText('body');
  check(lines.includes('needle again') && lines.includes('third needle') && !lines.includes('needle gamma'),
        'the matching-lines view keeps the last two');
  await page.screenshot({ path: join(shots, 'files-matching-lines.png'), fullPage: true });
  await checkResultPage(page, 'matching lines');
  check(problems.length === 0, `no failed requests (${problems.join(', ')})`);
} catch (error) {
  failed = true;
  console.error(error);
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
  rmSync(top, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
