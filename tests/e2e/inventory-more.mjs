// The volume report of the general inventory in a real browser, logged in
// as the directory administrator: the trend line drawn from a trend file of
// 600 hourly records, and a listing behind a table row deleting one file and
// moving another, each through its confirmation. Run by e2e_console with
// "filesharing" (the volume VOLS).
import { chromium } from 'playwright-core';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { checkResultPage, clickAndLoad, logIn } from './steps.mjs';

const base = process.env.LANTERN_E2E_URL;
const shots = process.env.LANTERN_E2E_SCREENSHOTS || '.';
const volume = join(process.env.LANTERN_E2E_SANDBOX, 'volumes/VOLS');
mkdirSync(shots, { recursive: true });

function check(condition, what) {
  if (!condition) throw new Error(`FAILED: ${what}`);
  console.log(`ok: ${what}`);
}

// A trend file of 600 hourly records of available megabytes, rising by 20 an
// hour, its last written half an hour ago: a 32-byte header, then 8 bytes a
// record, all little-endian.
function trendFile(records) {
  const out = Buffer.alloc(32 + 8 * records);
  const last = new Date(Date.now() - 1800 * 1000);
  out.writeUInt32LE(0x77777773, 0);
  out.writeUInt32LE(32 + 8 * records, 4);
  out.writeUInt32LE(records, 8);
  out[13] = 1;
  out.writeUInt32LE(Math.floor(last.getTime() / 1000) - 946684800, 24);
  out[28] = last.getFullYear() & 0xff;
  out[29] = last.getMonth() + 1;
  out[30] = last.getDate();
  out[31] = last.getHours();
  for (let i = 0; i < records; ++i) out.writeBigUInt64LE(BigInt(40000 + 20 * i), 32 + 8 * i);
  return out;
}

mkdirSync(join(volume, '._BRELLOW'), { recursive: true });
mkdirSync(join(volume, 'moved'), { recursive: true });
for (const [name, body] of [['a.txt', 'aaaa'], ['b.txt', 'bbbb'], ['keep.log', 'k']])
  writeFileSync(join(volume, name), body);

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--ignore-certificate-errors'],
});
try {
  const page = await (await browser.newContext({ ignoreHTTPSErrors: true })).newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const dialogs = [];
  page.on('dialog', (d) => {
    dialogs.push(d.message());
    d.accept();
  });
  await logIn(page, process.env.LANTERN_E2E_ADMIN, process.env.LANTERN_E2E_ADMIN_PASSWORD);

  // The trend thread may have started the file already: the fixture replaces it.
  writeFileSync(join(volume, '._BRELLOW/VOLDATA.TDF'), trendFile(600));
  const report = `${base}/hbxdinv/SCAN?${encodeURI(volume)}`;
  await page.goto(report);
  await page.waitForSelector('.ct-TrendLine svg path.ct-line');
  const body = await page.innerText('body');
  check(body.includes('Available space trend graph'), 'the volume report offers the trend graph');
  // Segments of the drawn line (straight or smoothed), one per sample after the first.
  const points = await page.$eval('.ct-TrendLine svg path.ct-line', (p) => (p.getAttribute('d').match(/[LC]/g) || []).length);
  check(points >= 50, `the trend line is drawn from the file's records (${points} segments)`);
  // Rising space: the line ends higher on the page than it starts.
  const [firstY, lastY] = await page.$eval('.ct-TrendLine svg path.ct-line', (p) =>
    [p.getPointAtLength(0).y, p.getPointAtLength(p.getTotalLength()).y]);
  check(lastY < firstY, `the line rises as the space did (${firstY} -> ${lastY})`);
  await page.screenshot({ path: join(shots, 'inventory-trend.png'), fullPage: true });

  // Delete a.txt through the txt row's listing and its confirmation.
  await clickAndLoad(page, 'a:text-is("txt")');
  check((await page.$$('input[name=ENTRY_NUMBER]')).length === 2, 'the txt row lists its two files');
  await page.check('input[name=ENTRY_NUMBER][value$="a.txt"]');
  await clickAndLoad(page, 'input[name=DELETE]');
  check((await page.innerText('body')).includes('Total files deleted: 1'), 'one file is deleted');
  check(!existsSync(join(volume, 'a.txt')) && existsSync(join(volume, 'b.txt')), 'the checked one, only');

  // Move b.txt, the txt row's one file left.
  await page.goto(report);
  await page.waitForSelector('.ct-TrendLine svg');
  await clickAndLoad(page, 'a:text-is("txt")');
  check((await page.$$('input[name=ENTRY_NUMBER]')).length === 1, 'the listing shows what is left');
  await page.check('input[name=ENTRY_NUMBER]');
  await page.fill('input[name=TARGETDIR]', join(volume, 'moved'));
  await clickAndLoad(page, 'input[name=MOVE]');
  check((await page.innerText('body')).includes('Total files moved: 1'), 'one file is moved');
  check(!existsSync(join(volume, 'b.txt')) && readFileSync(join(volume, 'moved/b.txt'), 'utf8') === 'bbbb',
        'it is in the target directory, whole');
  check(existsSync(join(volume, 'keep.log')), 'other rows keep their files');
  await page.screenshot({ path: join(shots, 'inventory-moved.png'), fullPage: true });
  await checkResultPage(page, 'inventory moved');
  check(dialogs.length === 2 && dialogs.every((m) => m.includes('checked files')),
        `each action asked first (${dialogs.join('; ')})`);
  check(errors.length === 0, `no script error (${errors.join('; ')})`);
} finally {
  await browser.close();
}
