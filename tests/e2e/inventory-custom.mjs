// The shadowed volume's custom options in a real browser, logged in as the
// directory administrator: a custom listing of the primary area shifting one
// file to the shadow area and the shadow listing shifting it back; a custom
// move of every matching file; a report whose progress bar moves while the
// daemon walks a large tree; and the local user zlktest, whose report counts
// only what zlktest may read. Run by e2e_console with "filesharing" (the
// volume VOLS, shadowed on the tmpfs in LANTERN_E2E_SHADOW).
import { chromium } from 'playwright-core';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, rmdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { checkResultPage, clickAndLoad, logIn } from './steps.mjs';

const base = process.env.LANTERN_E2E_URL;
const shots = process.env.LANTERN_E2E_SCREENSHOTS || '.';
const sandbox = process.env.LANTERN_E2E_SANDBOX;
const primary = join(sandbox, 'volumes/VOLS');
const shadow = process.env.LANTERN_E2E_SHADOW;
mkdirSync(shots, { recursive: true });

function check(condition, what) {
  if (!condition) throw new Error(`FAILED: ${what}`);
  console.log(`ok: ${what}`);
}

function statistic(text, label) {
  const m = text.match(new RegExp(`${label}\\s+([\\d,]+)`));
  return m ? Number(m[1].replaceAll(',', '')) : NaN;
}

async function loggedInPage(browser, user, password) {
  const page = await (await browser.newContext({ ignoreHTTPSErrors: true })).newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  page.on('dialog', (d) => {
    if (!d.message().includes('checked files')) page.errors.push(`dialog: ${d.message()}`);
    d.accept();
  });
  await logIn(page, user, password);
  return page;
}

// The shadow report's custom form, one operation and pattern, submitted.
async function custom(page, operation, pattern) {
  await page.goto(`${base}/hbxdinv`);
  await clickAndLoad(page, 'a:text-is("VOLS")');
  await page.check(`input[name=OPERATION][value="${operation}"]`);
  await page.fill('input[name=SEARCHSTRING]', pattern);
  await clickAndLoad(page, 'form[action^="/hbxdinv/CUSTOM"] input[type=submit]');
}

// Holds the daemon to a sliver of one CPU (a cgroup v1 quota) while `during`
// runs, so that its walk lasts seconds; false where no such cgroup can be
// made here.
async function throttled(during) {
  const pid = readFileSync(join(sandbox, 'var/run/lanternd.pid'), 'utf8').trim();
  const cpu = '/sys/fs/cgroup/cpu';
  const group = join(cpu, `zlk-e2e-${process.pid}`);
  try {
    mkdirSync(group);
    writeFileSync(join(group, 'cpu.cfs_quota_us'), '1000');
    writeFileSync(join(group, 'cgroup.procs'), pid);
  } catch (e) {
    console.log(`skipped: a slowed walk (${e.message})`);
    try { rmdirSync(group); } catch {}
    return false;
  }
  try {
    await during();
  } finally {
    writeFileSync(join(cpu, 'cgroup.procs'), pid);
    rmdirSync(group);
  }
  return true;
}

// VOLS: two .dat files below docs/, a log, and a file that matches nothing.
mkdirSync(join(primary, 'docs'), { recursive: true });
for (const [name, body] of [['docs/f.dat', 'shift me'], ['docs/g.dat', 'and me'], ['run.log', 'log'],
                            ['keep.txt', 'stay']])
  writeFileSync(join(primary, name), body);

// A tree of 60,000 files for the progress bar, and one with root's 0700
// directory for zlktest.
const top = mkdtempSync('/tmp/zlk-e2e-custom-');
chmodSync(top, 0o755);
const big = join(top, 'big');
for (let d = 0; d < 60; ++d) {
  mkdirSync(join(big, `d${d}`), { recursive: true });
  for (let f = 0; f < 1000; ++f) writeFileSync(join(big, `d${d}`, `f${f}.txt`), '');
}
const mixed = join(top, 'mixed');
mkdirSync(join(mixed, 'hidden'), { recursive: true });
chmodSync(join(mixed, 'hidden'), 0o700);
for (const name of ['open.txt', 'hidden/a.txt', 'hidden/b.txt', 'hidden/c.txt']) writeFileSync(join(mixed, name), name);

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--ignore-certificate-errors'],
});
try {
  const page = await loggedInPage(browser, process.env.LANTERN_E2E_ADMIN, process.env.LANTERN_E2E_ADMIN_PASSWORD);

  // There: the primary area's .dat files listed, one checked and shifted.
  await custom(page, '00000002', '*.dat');
  check((await page.$$('input[name=ENTRY_NUMBER]')).length === 2, 'the primary listing shows both .dat files');
  await page.check('input[name=ENTRY_NUMBER][value$="f.dat"]');
  await page.screenshot({ path: join(shots, 'inventory-custom-primary.png'), fullPage: true });
  await clickAndLoad(page, 'input[name=SHIFT]');
  check((await page.innerText('body')).includes('Total files moved: 1'), 'one file is shifted to the shadow area');
  check(readFileSync(join(shadow, 'docs/f.dat'), 'utf8') === 'shift me' && !existsSync(join(primary, 'docs/f.dat')),
        'it is in the shadow area, whole, and gone from the primary');

  // And back: the shadow area's listing shifts it home.
  await custom(page, '00000003', '*.dat');
  check((await page.$$('input[name=ENTRY_NUMBER]')).length === 1, 'the shadow listing shows the shifted file');
  await page.check('input[name=ENTRY_NUMBER]');
  await clickAndLoad(page, 'input[name=SHIFT]');
  check((await page.innerText('body')).includes('Total files moved: 1'), 'it is shifted back');
  check(readFileSync(join(primary, 'docs/f.dat'), 'utf8') === 'shift me' && !existsSync(join(shadow, 'docs/f.dat')),
        'it is home, whole, and gone from the shadow area');

  // The custom move takes every match at once, nothing else.
  await custom(page, '00000000', '*.dat');
  const moved = await page.innerText('body');
  check(/Entries Moved\s+2/.test(moved), 'the custom move reports both .dat files');
  check(existsSync(join(shadow, 'docs/f.dat')) && existsSync(join(shadow, 'docs/g.dat')) &&
        existsSync(join(primary, 'run.log')) && existsSync(join(primary, 'keep.txt')),
        'both are in the shadow area; the log and the text file stay');
  await page.screenshot({ path: join(shots, 'inventory-custom-move.png'), fullPage: true });
  await checkResultPage(page, 'inventory custom move');

  // The progress bar follows the walk: its poll reads counts between none
  // and all while the page is still coming.
  const counts = [];
  page.on('response', async (r) => {
    if (r.url().includes('/progress_')) counts.push(parseInt(await r.text(), 10));
  });
  await page.goto(`${base}/hbxdinv2?${encodeURI(big)}`);
  // A slowed walk may outlast a navigation's usual 30 s under the sanitizers.
  const started = Date.now();
  const slowed = await throttled(() => clickAndLoad(page, 'input[name=inventory2]', 180000));
  console.log(`the report took ${Date.now() - started} ms`);
  await page.waitForSelector('.ct-FilesScanned svg');
  const total = statistic(await page.innerText('body'), 'Total Files');
  check(total === 60000, `the report counts every file (${total})`);
  if (slowed)
    check(counts.some((n) => n > 0 && n < total), `the bar moved through ${counts.join(', ')}`);
  await page.screenshot({ path: join(shots, 'inventory-progress.png'), fullPage: true });
  check(page.errors.length === 0, `no script error or stray dialog (${page.errors.join('; ')})`);

  // zlktest: the report of a tree with root's 0700 directory counts the one
  // file zlktest may read, where the administrator's counts all four.
  const user = await loggedInPage(browser, 'zlktest', 'Zelkova-Test-1');
  for (const [who, expected] of [[user, 1], [page, 4]]) {
    await who.goto(`${base}/hbxdinv2?${encodeURI(top)}`);
    await clickAndLoad(who, 'a:text-is("mixed")');
    await clickAndLoad(who, 'input[name=inventory2]');
    await who.waitForSelector('.ct-FilesScanned svg');
    const files = statistic(await who.innerText('body'), 'Total Files');
    check(files === expected, `${who === user ? 'zlktest' : 'the administrator'} counts ${expected} (${files})`);
  }
  await user.screenshot({ path: join(shots, 'inventory-zlktest.png'), fullPage: true });
  await checkResultPage(user, 'inventory zlktest');
  check(user.errors.length === 0, `no script error for zlktest (${user.errors.join('; ')})`);
} finally {
  await browser.close();
  rmSync(top, { recursive: true, force: true });
}
