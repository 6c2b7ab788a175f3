// The trustee report in a real browser, logged in as the directory
// administrator, over the storage system's stand-ins: the report page offers
// the volume, its link builds the report with the broker's names (one of
// them markup, shown as text) and the saved copy lands on the volume. Run by
// e2e_console with "storage", which also sets LANTERN_E2E_VOLUME.
import { chromium } from 'playwright-core';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { checkResultPage, clickAndLoad, logIn } from './steps.mjs';

const base = process.env.LANTERN_E2E_URL;
const shots = process.env.LANTERN_E2E_SCREENSHOTS || '.';
const volume = process.env.LANTERN_E2E_VOLUME;
mkdirSync(shots, { recursive: true });

function check(condition, what) {
  if (!condition) throw new Error(`FAILED: ${what}`);
  console.log(`ok: ${what}`);
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--ignore-certificate-errors'],
});
try {
  const page = await (await browser.newContext({ ignoreHTTPSErrors: true })).newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('dialog', (d) => {
    errors.push(`dialog: ${d.message()}`);
    d.dismiss();
  });
  await logIn(page, process.env.LANTERN_E2E_ADMIN, process.env.LANTERN_E2E_ADMIN_PASSWORD);

  await page.goto(`${base}/hbxtreport`);
  const create = `a[href^="/hbxdinv/TSCAN?"]`;
  check((await page.$$(create)).length === 1, 'the report page offers the one storage volume');
  await page.screenshot({ path: join(shots, 'inventory-trustees-list.png'), fullPage: true });

  await clickAndLoad(page, create);
  const text = await page.textContent('body');
  check(text.includes('Volume Trustee Report for:'), 'the report is built');
  check(text.includes('.CN=alice.OU=staff.O=corp'), "the broker names the file's trustee");
  check(text.includes('SRWCEMFA'), 'with every right spelled out');
  check(text.includes('.CN=<b>x&y".O=corp'), 'a name with markup reads as text');
  check(
    (await page.$$eval('dd b', (bs) => bs.filter((b) => b.textContent.startsWith('x&y')).length)) === 0,
    'and makes no element',
  );
  check(text.includes('Operators'), "the folder's trustee group");
  const links = await page.$$eval('a', (as) => as.map((a) => a.getAttribute('href')));
  check(links.some((h) => h && h.includes('/JSV/%3Cb%3Ey.txt')), 'the file links to the browser, encoded');
  await page.screenshot({ path: join(shots, 'inventory-trustees-report.png'), fullPage: true });
  await checkResultPage(page, 'inventory trustees report');

  const saved = join(volume, 'JSV_Trustee.html');
  check(existsSync(saved) && readFileSync(saved, 'utf8').includes('Files with Trustees'),
    'the saved copy is on the volume, whole');
  check(errors.length === 0, `no script error or dialog (${errors.join('; ')})`);
} finally {
  await browser.close();
}
