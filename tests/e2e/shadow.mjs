// The shadow volume pages in a real browser, logged in as the directory
// administrator, with the file-sharing stand-in (e2e_console ... filesharing:
// VOLS shadowed on a tmpfs, CLOUDY cloud tiered, PLAIN without a shadow).
// A policy with a markup name is created, saved, edited, run at once,
// stopped from its form and by "Stop all", and deleted; the duplicate-file
// and merged-view forms are sent. Files moved plus files left is always the
// whole set.
import { chromium } from 'playwright-core';
import { existsSync, mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { checkResultPage, clickAndLoad, logIn } from './steps.mjs';

const base = process.env.LANTERN_E2E_URL;
const shots = process.env.LANTERN_E2E_SCREENSHOTS || '.';
const admin = process.env.LANTERN_E2E_ADMIN;
const box = process.env.LANTERN_E2E_SANDBOX;
const shadow = process.env.LANTERN_E2E_SHADOW;
if (!shadow) throw new Error('run through e2e_console with "filesharing"');
mkdirSync(shots, { recursive: true });

function check(condition, what) {
  if (!condition) throw new Error(`FAILED: ${what}`);
  console.log(`ok: ${what}`);
}

// Enough files that a run is still going while the browser reaches its Stop
// button: every move crosses file systems and is synced.
const kDirs = 40;
const kPerDir = 1000;
const kFiles = kDirs * kPerDir;
const primary = join(box, 'volumes/VOLS');
for (let d = 0; d < kDirs; ++d) {
  const dir = join(primary, 'bulk', `d${d}`);
  mkdirSync(dir, { recursive: true });
  for (let f = 0; f < kPerDir; ++f) writeFileSync(join(dir, `f${f}.dat`), 'x');
}
writeFileSync(join(primary, 'keep.txt'), 'not selected');

function countFiles(root) {
  if (!existsSync(root)) return 0;
  let n = 0;
  for (const e of readdirSync(root, { withFileTypes: true, recursive: true }))
    if (e.isFile() && e.name.endsWith('.dat')) ++n;
  return n;
}

const hostile = `<img src=x onerror=alert(1)>"'&amp;`;
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--ignore-certificate-errors'],
});
try {
  const page = await (await browser.newContext({ ignoreHTTPSErrors: true })).newPage();
  const errors = [];
  const confirms = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('dialog', (d) => {
    if (d.type() !== 'confirm') errors.push(`dialog: ${d.message()}`);
    confirms.push(d.message());
    d.accept();
  });
  await logIn(page, admin, process.env.LANTERN_E2E_ADMIN_PASSWORD);

  const body = () => page.innerText('body');
  const policyRow = () => page.locator('tr', { has: page.locator('a[href*="/shadowvol/E"]') });
  // Reloads the options page until its policy row says what is wanted.
  async function waitForRow(predicate, what) {
    for (let i = 0; i < 600; ++i) {
      await page.goto(`${base}/shadowvol`);
      const row = await policyRow().innerText();
      if (predicate(row)) return row;
      await page.waitForTimeout(100);
    }
    throw new Error(`FAILED: ${what}`);
  }

  await page.goto(`${base}/shadowvol`);
  let text = await body();
  for (const [name, status] of [['VOLS', 'Shadowed'], ['CLOUDY', 'Cloud Tiered'], ['PLAIN', 'Add Shadow']])
    check(new RegExp(`${name}\\s+${status}`).test(text), `${name} shows "${status}"`);
  check(!text.includes('_ADMIN'), 'the administration volume is left out');
  check(text.includes('No Shelvane policies defined.'), 'no policies yet');
  await page.screenshot({ path: join(shots, 'shadow-options.png'), fullPage: true });

  // New, saved with a markup name.
  await clickAndLoad(page, 'form[action$="/N"] input[type=submit]');
  check((await body()).includes('Create New Shadow Volume Policy'), 'the new policy form');
  check(await page.inputValue('input[name=SEARCHSTRING]') === '*.*', 'the default pattern is *.*');
  await page.fill('input[name=name]', hostile);
  await page.fill('input[name=SEARCHSTRING]', '*.dat');
  await page.check('input[name=status][value=Inactive]');  // runs only when asked
  await page.selectOption('select[name=VOLUME]', 'VOLS');
  await page.screenshot({ path: join(shots, 'shadow-new.png'), fullPage: true });
  await checkResultPage(page, 'shadow new');
  await clickAndLoad(page, 'form[action*="/F"] input[type=submit]');
  text = await body();
  check(text.includes('The policy was stored.'), 'the policy is stored');
  check(text.includes(hostile), 'the markup name shows as text');
  check(await page.$('img[src=x]') === null, 'the name is no markup');
  check(/VOLS\s+Not executed\s+0/.test(await policyRow().innerText()), 'the policy is listed as not executed');

  // Edit: the stored values come back; execute now.
  await clickAndLoad(page, 'a[href*="/shadowvol/E"]');
  text = await body();
  check(text.includes('View / Edit Shadow Volume Policy') &&
        text.includes('This command has not been executed yet'), 'the policy form of a stored policy');
  check(await page.inputValue('input[name=name]') === hostile, 'the name comes back whole');
  check(await page.inputValue('input[name=SEARCHSTRING]') === '*.dat', 'the pattern comes back');
  await page.screenshot({ path: join(shots, 'shadow-edit.png'), fullPage: true });
  await page.check('input[name=EXECUTE]');
  await clickAndLoad(page, 'form[action*="/F"] input[type=submit]');
  await waitForRow((row) => row.includes('Currently running'), 'the policy runs');
  check(true, 'execute now shows "Currently running"');
  await page.screenshot({ path: join(shots, 'shadow-running.png'), fullPage: true });
  await checkResultPage(page, 'shadow running');

  // Stop from the policy's form.
  await clickAndLoad(page, 'a[href*="/shadowvol/E"]');
  await clickAndLoad(page, 'form[action*="/X"] input[type=submit]');
  let row = await waitForRow((r) => !r.includes('Currently running'), 'the run stops');
  let moved = Number(row.trim().split(/\s+/).pop().replace(/,/g, ''));
  check(moved > 0 && moved < kFiles, `Stop ends the run: ${moved} of ${kFiles} moved`);
  check(countFiles(shadow) === moved && countFiles(primary) === kFiles - moved,
        'the files moved are in the shadow, the rest where they were');
  await page.screenshot({ path: join(shots, 'shadow-stopped.png'), fullPage: true });
  await checkResultPage(page, 'shadow stopped');

  // Again, then "Stop all running policies".
  await clickAndLoad(page, 'a[href*="/shadowvol/E"]');
  check((await body()).includes('Total files moved:'), 'the form shows the last run');
  await page.check('input[name=EXECUTE]');
  await clickAndLoad(page, 'form[action*="/F"] input[type=submit]');
  await waitForRow((r) => r.includes('Currently running'), 'the policy runs again');
  await clickAndLoad(page, 'form[action$="/T"] input[type=submit]');
  row = await waitForRow((r) => !r.includes('Currently running'), 'stop all ends the run');
  const total = Number(row.trim().split(/\s+/).pop().replace(/,/g, ''));
  check(total >= moved && total < kFiles, `Stop all ends the second run: ${total} of ${kFiles} moved`);
  check(/\d\d:\d\d, \d\d\/\d\d\/\d{4}/.test(row), 'the last run time is listed');
  check(countFiles(shadow) === total && countFiles(primary) === kFiles - total,
        'every file is in exactly one place');
  check(existsSync(join(primary, 'keep.txt')), 'a file the pattern does not select stays');
  await page.screenshot({ path: join(shots, 'shadow-stopped-all.png'), fullPage: true });
  await checkResultPage(page, 'shadow stopped all');

  // The two small forms.
  const parameters = join(box, 'etc/opt/tarvek/zlk2hbx/parameters.conf');
  await page.check('input[name=BROADCAST]');
  await page.selectOption('select[name=RESOLUTION]', '3');
  await clickAndLoad(page, 'form[action$="/A"] input[type=submit]');
  const stored = readFileSync(parameters, 'utf8');
  check(stored.includes('DUPLICATE_SHADOW_FILE_BROADCAST=1') &&
        stored.includes('DUPLICATE_SHADOW_FILE_ACTION=3'), 'the duplicate-file options are stored');
  check(await page.isChecked('input[name=BROADCAST]') &&
        await page.inputValue('select[name=RESOLUTION]') === '3', 'the page shows them');
  const autoload = join(box, 'opt/tarvek/hbxserv/sbin/pellux.autoload');
  check(!existsSync(autoload), 'the merged view does not load by itself yet');
  await page.check('input[name=AUTOLOAD]');
  await clickAndLoad(page, 'form[action$="/SFSAutoload"] input[type=submit]');
  check(existsSync(autoload) && await page.isChecked('input[name=AUTOLOAD]'),
        'the merged view loads by itself');
  await page.screenshot({ path: join(shots, 'shadow-forms.png'), fullPage: true });
  await checkResultPage(page, 'shadow forms');

  // Delete.
  await clickAndLoad(page, 'a[href*="/shadowvol/E"]');
  await clickAndLoad(page, 'form[action*="/D"] input[type=submit]');
  check((await body()).includes('No Shelvane policies defined.'), 'the policy is deleted');
  const policies = readFileSync(join(primary, '._BRELLOW/shadow_policy.xml'), 'utf8');
  check(!policies.includes('<name>'), 'the policy file keeps no policy');
  await page.screenshot({ path: join(shots, 'shadow-deleted.png'), fullPage: true });
  await checkResultPage(page, 'shadow deleted');

  check(confirms.length === 3, `Stop, Stop all and Delete asked first (${confirms.join('; ')})`);
  check(errors.length === 0, `no script error or stray dialog (${errors.join('; ')})`);
} finally {
  await browser.close();
}
