// The process list and a cron job in a real browser, logged in as the
// directory administrator. Run by e2e_console, which sets LANTERN_E2E_URL,
// LANTERN_E2E_SCREENSHOTS, LANTERN_E2E_ADMIN(_PASSWORD) and LANTERN_E2E_SANDBOX.
import { chromium } from 'playwright-core';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { checkResultPage, clickAndLoad, logIn } from './steps.mjs';

const base = process.env.LANTERN_E2E_URL;
const shots = process.env.LANTERN_E2E_SCREENSHOTS || '.';
const sandbox = process.env.LANTERN_E2E_SANDBOX;
const admin = process.env.LANTERN_E2E_ADMIN;
mkdirSync(shots, { recursive: true });
const cronDir = join(sandbox, 'etc/cron.d');
mkdirSync(cronDir, { recursive: true });

function check(condition, what) {
  if (!condition) throw new Error(`FAILED: ${what}`);
  console.log(`ok: ${what}`);
}

const sleeper = spawn('sleep', ['3600'], { stdio: 'ignore' });
const ended = new Promise((resolve) => sleeper.on('exit', (code, signal) => resolve(signal)));

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--ignore-certificate-errors'],
});
try {
  const page = await (await browser.newContext({ ignoreHTTPSErrors: true })).newPage();
  page.on('dialog', (d) => d.accept());
  await logIn(page, admin, process.env.LANTERN_E2E_ADMIN_PASSWORD);

  // The list sorted by id: ascending ids, the sleeper among them.
  await page.goto(`${base}/ProcessInfo/ID/NOUPDATE`);
  const ids = await page.$$eval('tr td:nth-child(3)', (tds) =>
    tds.map((td) => parseInt(td.textContent, 10)).filter((n) => !Number.isNaN(n)));
  check(ids.length > 3 && ids.every((v, i) => i === 0 || ids[i - 1] <= v), `ids ascending (${ids.length} rows)`);
  check(ids.includes(sleeper.pid), 'the sleeping process is listed');
  await page.screenshot({ path: join(shots, 'processes-by-id.png'), fullPage: true });
  await page.goto(`${base}/ProcessInfo/CPU/NOUPDATE`);
  await page.screenshot({ path: join(shots, 'processes-by-cpu.png'), fullPage: true });

  // Its detail, then SIGTERM through the confirmation.
  await page.goto(`${base}/ProcessInfo/${sleeper.pid}`);
  check((await page.innerText('body')).includes('/usr/bin/sleep') ||
        (await page.innerText('body')).includes('sleep 3600'), 'detail shows the command');
  await page.screenshot({ path: join(shots, 'process-detail.png'), fullPage: true });
  await Promise.all([page.waitForURL(`${base}/ProcessInfo`), page.click('input[value=SIGTERM]')]);
  check(await ended === 'SIGTERM', 'SIGTERM ended the process');

  // A cron job "backup" at 02:30, then deleted.
  await page.goto(`${base}/ScheduledCommands`);
  await page.fill('input[name=name]', 'backup');
  await page.fill('input[name=command]', '/bin/true --all');
  await page.selectOption('select[name=hour]', '02');
  await page.selectOption('select[name=minutes]', '30');
  await page.selectOption('select[name=weekday]', '*');
  await page.selectOption('select[name=month]', '*');
  await page.selectOption('select[name=day]', '*');
  await clickAndLoad(page, 'input[type=submit][value=Submit]');
  const file = join(cronDir, 'backup');
  check(existsSync(file) && readFileSync(file, 'utf8') ===
        `#Entry placed in this file by Zelkova for Linux\n30 2 * * * ${admin} /bin/true --all\n`,
        'backup is written byte-exact');
  await page.screenshot({ path: join(shots, 'cron-created.png'), fullPage: true });
  await checkResultPage(page, 'cron creation result');
  await clickAndLoad(page, 'a:has-text("backup")');
  await clickAndLoad(page, 'input[value=Delete]');
  check(readdirSync(cronDir).length === 0, 'deleting removes the console\'s file');
  await page.screenshot({ path: join(shots, 'cron-deleted.png'), fullPage: true });
  await checkResultPage(page, 'cron deletion result');
} finally {
  sleeper.kill('SIGKILL');
  await browser.close();
}
