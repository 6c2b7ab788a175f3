// The general inventory in a real browser, logged in as the directory
// administrator: a report whose progress bar and charts draw, a listing
// behind a table row and a copy of a file with a markup name. Run by
// e2e_console, which sets LANTERN_E2E_URL, LANTERN_E2E_SCREENSHOTS and
// LANTERN_E2E_ADMIN(_PASSWORD).
import { chromium } from 'playwright-core';
import { chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { checkResultPage, clickAndLoad, logIn } from './steps.mjs';

const base = process.env.LANTERN_E2E_URL;
const shots = process.env.LANTERN_E2E_SCREENSHOTS || '.';
const admin = process.env.LANTERN_E2E_ADMIN;
mkdirSync(shots, { recursive: true });

function check(condition, what) {
  if (!condition) throw new Error(`FAILED: ${what}`);
  console.log(`ok: ${what}`);
}

// A fixture whose names are markup and script syntax.
const top = mkdtempSync('/tmp/zlk-e2e-inventory-');
chmodSync(top, 0o755);
const tree = join(top, 'tree');
mkdirSync(join(tree, 'sub'), { recursive: true });
const markup = '<b>y.txt';
for (const [name, body] of [['a.txt', 'aaaa'], [markup, 'markup'], ["x.',alert(1),'", 'xx'],
                            ['sub/c.log', 'c'.repeat(5000)]])
  writeFileSync(join(tree, name), body);
mkdirSync(join(top, 'copies'));

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--ignore-certificate-errors'],
});
try {
  const page = await (await browser.newContext({ ignoreHTTPSErrors: true })).newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  // The only dialogs are the listing's own confirmations.
  page.on('dialog', (d) => {
    if (!d.message().includes('checked files')) errors.push(`dialog: ${d.message()}`);
    d.accept();
  });
  await logIn(page, admin, process.env.LANTERN_E2E_ADMIN_PASSWORD);

  await page.goto(`${base}/hbxdinv2?${encodeURI(top)}`);
  check((await page.innerText('body')).includes('Browse Subdirectories:'), 'the general inventory lists subdirectories');
  await clickAndLoad(page, 'a:text-is("tree")');
  await clickAndLoad(page, 'input[name=inventory2]');
  await page.waitForSelector('.ct-FileSizeByCount svg');
  const charts = await page.$$eval('div[class^="ct-"] svg', (svgs) => svgs.length);
  check(charts >= 13, `the progress bar and twelve charts draw (${charts})`);
  const scanned = await page.$eval('.ct-FilesScanned', (d) => d.textContent);
  check(scanned.includes('Files Scanned'), 'the progress bar is labelled');
  check((await page.innerText('body')).includes("',alert(1),'"), 'the quoted extension shows as text');
  await page.screenshot({ path: join(shots, 'inventory-report.png'), fullPage: true });
  await checkResultPage(page, 'inventory report');

  await clickAndLoad(page, 'a:text-is("txt")');
  const listed = await page.$$eval('input[name=ENTRY_NUMBER]', (boxes) => boxes.length);
  check(listed === 2, `the txt row lists its two files (${listed})`);
  check((await page.innerText('body')).includes(markup), 'the markup name shows as text');
  // Checkbox values are paths in URL form.
  await page.check('input[name=ENTRY_NUMBER][value$="%3Cb%3Ey.txt"]');
  await page.fill('input[name=CTARGETDIR]', join(top, 'copies'));
  await page.screenshot({ path: join(shots, 'inventory-listing.png'), fullPage: true });
  await clickAndLoad(page, 'input[name=COPY]');
  check((await page.innerText('body')).includes('Total files copied: 1'), 'one file is copied');
  check(readFileSync(join(top, 'copies', markup), 'utf8') === 'markup' &&
        !existsSync(join(top, 'copies', 'a.txt')), 'the copy is the checked file, byte for byte');
  await page.screenshot({ path: join(shots, 'inventory-copied.png'), fullPage: true });
  await checkResultPage(page, 'inventory copied');
  check(errors.length === 0, `no script error or stray dialog (${errors.join('; ')})`);
} finally {
  await browser.close();
  rmSync(top, { recursive: true, force: true });
}
