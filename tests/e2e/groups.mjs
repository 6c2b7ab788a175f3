// A server group built, saved, reopened and shown full screen in a real
// browser, logged in as the directory administrator. Run by e2e_console,
// which sets LANTERN_E2E_URL, LANTERN_E2E_SCREENSHOTS, LANTERN_E2E_ADMIN(_PASSWORD)
// and LANTERN_E2E_SANDBOX.
import { chromium } from 'playwright-core';
import { existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { checkResultPage, clickAndLoad, logIn } from './steps.mjs';

const base = process.env.LANTERN_E2E_URL;
const shots = process.env.LANTERN_E2E_SCREENSHOTS || '.';
const sandbox = process.env.LANTERN_E2E_SANDBOX;
const admin = process.env.LANTERN_E2E_ADMIN;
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
  page.on('dialog', (d) => d.accept());
  await logIn(page, admin, process.env.LANTERN_E2E_ADMIN_PASSWORD);

  // Two items placed on the map, one with a name that must stay text.
  await page.goto(`${base}/NewGroup`);
  const items = [
    { name: 'Front desk <b>', x: '30', y: '20' },
    { name: 'Server room', x: '220', y: '60' },
  ];
  for (const item of items) {
    await page.fill('input[name=MONITOR_NAME]', item.name);
    await page.selectOption('select[name=MONITOR_TYPE]', 'LABEL');
    await page.fill('input[name=MONITOR_LOCX]', item.x);
    await page.fill('input[name=MONITOR_LOCY]', item.y);
    await clickAndLoad(page, 'input[value="Add Item"]');
  }
  const labels = await page.$$eval('#groupmap .groupitem', (divs) => divs.map((d) => d.textContent));
  check(labels.includes('Front desk <b>') && labels.includes('Server room'), 'both items drawn');
  check((await page.$$('#groupmap b')).length === 0, 'the name is text, not markup');
  await page.screenshot({ path: join(shots, 'health-group-built.png'), fullPage: true });
  await checkResultPage(page, 'the built group');

  // Saved under a name, then reopened from the chooser.
  await page.click('text=Save Group');
  await page.fill('input[name=GROUP_NAME]', 'e2e lobby');
  await clickAndLoad(page, 'input[value=Save]');
  const file = join(sandbox, 'opt/tarvek/zlk/ZLKGroups/e2e lobby');
  check(existsSync(file) && readFileSync(file, 'utf8').includes('MONITOR_NAME=Server%20room'),
    'the group file holds the items');
  await checkResultPage(page, 'group save result');
  await page.goto(`${base}/SelectGroup`);
  await page.selectOption('select[name=GROUP_NAME]', 'e2e lobby');
  await clickAndLoad(page, 'input[value="Build Group"]');
  check((await page.innerText('#groupmap')).includes('Server room'), 'the saved group reopens');
  await page.screenshot({ path: join(shots, 'health-group-reopened.png'), fullPage: true });

  await page.click('text=Full Screen');
  await page.waitForSelector('#groupmap');
  check((await page.$$('input[name=MONITOR_NAME]')).length === 0, 'full screen shows the map only');
  await page.screenshot({ path: join(shots, 'health-group-full-screen.png'), fullPage: true });
  await checkResultPage(page, 'the group full screen');

  // Deleted from the chooser after the question.
  await page.goto(`${base}/SelectGroup`);
  await page.selectOption('select[name=GROUP_NAME]', 'e2e lobby');
  await clickAndLoad(page, 'input[name=DELETE]');
  check(!existsSync(file), 'the group file is deleted');
  await checkResultPage(page, 'group delete result');
} finally {
  await browser.close();
}
