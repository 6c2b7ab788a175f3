// The console's frame in a real browser, for an administrator and for a user
// without administrative rights. Run by e2e_console, which sets
// LANTERN_E2E_URL, LANTERN_E2E_SCREENSHOTS and the accounts.
import { chromium } from 'playwright-core';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { logIn } from './steps.mjs';

const base = process.env.LANTERN_E2E_URL;
const shots = process.env.LANTERN_E2E_SCREENSHOTS || '.';
const admin = [process.env.LANTERN_E2E_ADMIN, process.env.LANTERN_E2E_ADMIN_PASSWORD];
const user = ['zlktest', 'Zelkova-Test-1'];
mkdirSync(shots, { recursive: true });

function check(condition, what) {
  if (!condition) throw new Error(`FAILED: ${what}`);
  console.log(`ok: ${what}`);
}

async function login(page, [name, password]) {
  await logIn(page, name, password);
  await page.waitForLoadState('load');
}

const frame = (page, name) => page.frame({ name });
const text = async (f, selector) => (await f.innerText(selector)).replace(/\u00a0/g, ' ');

async function outlineTexts(page) {
  const side = frame(page, 'SIDEFRAME');
  await side.waitForSelector('#outline a');
  return side.$$eval('#outline > div', (rows) =>
    rows.map((row) => ({ kind: row.className, text: row.textContent.replace(/\u00a0/g, ' ').trim() })));
}

async function withBrowser(body) {
  const profile = mkdtempSync(join(tmpdir(), 'zelkova-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: '/usr/bin/chromium',
    headless: true,
    ignoreHTTPSErrors: true,
    viewport: { width: 1280, height: 800 },
    args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync'],
  });
  try {
    await body(context, context.pages()[0] ?? await context.newPage());
  } finally {
    await context.close();
    rmSync(profile, { recursive: true, force: true });
  }
}

let failed = false;
try {
  await withBrowser(async (context, page) => {
    const problems = [];
    page.on('response', (r) => { if (r.status() >= 400) problems.push(`${r.status()} ${r.url()}`); });
    page.on('pageerror', (e) => problems.push(`script error: ${e.message}`));
    await login(page, admin);

    const top = frame(page, 'TOPFRAME');
    check((await top.innerText('#PortalTitle')) === 'Zelkova', 'the banner carries the product name');
    check((await text(top, '#user')).includes(`Welcome, ${admin[0]}`), 'the banner welcomes the administrator');
    check(await top.isVisible('img#HEALTH_ICON'), 'the banner shows the health icon');
    const main = frame(page, 'MAINFRAME');
    await main.waitForSelector('table.listing');
    check(new URL(main.url()).pathname === '/main.html', 'an administrator starts on the home page');
    const mountRows = await main.$$eval('table.listing tr', (rows) => rows.map((r) => r.innerText.replace(/\u00a0/g, ' ')));
    check(mountRows.some((r) => /\s\/\s/.test(` ${r} `) && /% free/.test(r)),
          'the home page lists the root file system with its free space');

    // Headings appear in their table-of-contents places and start closed.
    const closed = await outlineTexts(page);
    const headings = closed.filter((r) => r.kind === 'outline-heading').map((r) => r.text);
    const order = ['Diagnose', 'View File System', 'Manage Linux', 'Manage Hardware', 'Use Group Operations'];
    const places = headings.map((h) => order.indexOf(h));
    check(headings.includes('View File System') && places.every((p, i) => p >= 0 && (i === 0 || p > places[i - 1])),
          `outline headings in their places: ${headings.join(', ')}`);
    check(closed.every((r) => r.kind === 'outline-heading'), 'with no cookie every heading is closed');
    await page.screenshot({ path: join(shots, 'frame-admin.png') });

    // Opening a heading is kept in the cookie across reloads.
    const index = headings.indexOf('View File System');
    const side = frame(page, 'SIDEFRAME');
    await Promise.all([side.waitForNavigation(), side.click(`#outline > div.outline-heading >> nth=${index}`)]);
    const opened = await outlineTexts(page);
    check(opened.some((r) => r.kind === 'outline-item' && r.text === 'View File System Listing'),
          'opening "View File System" shows its links');
    const cookie = (await context.cookies()).find((c) => c.name === 'outline');
    check(cookie && cookie.value.charAt(index) === '1' && cookie.value.endsWith('000'),
          `the open heading is kept in the "outline" cookie (${cookie && cookie.value})`);
    await page.reload();
    await page.waitForLoadState('load');
    check((await outlineTexts(page)).some((r) => r.text === 'View File System Listing'),
          'the heading stays open after a reload');
    await page.screenshot({ path: join(shots, 'frame-admin-open.png') });
    const side2 = frame(page, 'SIDEFRAME');
    await Promise.all([side2.waitForNavigation(), side2.click(`#outline > div.outline-heading >> nth=${index}`)]);
    check((await outlineTexts(page)).every((r) => r.kind === 'outline-heading'), 'closing it hides the links again');
    check(problems.length === 0, `no failed requests or script errors (${problems.join('; ')})`);
  });

  await withBrowser(async (context, page) => {
    await login(page, user);
    const top = frame(page, 'TOPFRAME');
    check((await text(top, '#user')).includes('Welcome, zlktest'), 'the banner welcomes the user');
    check(await top.locator('a.button').count() === 1, 'a user without administrative rights has one button');
    const outline = await outlineTexts(page);
    check(JSON.stringify(outline.map((r) => r.text)) ===
          JSON.stringify(['View File Information', 'View File System Listing']),
          'the outline is the one-link outline');
    const main = frame(page, 'MAINFRAME');
    check(new URL(main.url()).pathname === '/fSrOoT', 'the working area starts on the file listing');
    await main.waitForLoadState('load');
    await page.screenshot({ path: join(shots, 'frame-user.png') });
  });
} catch (error) {
  failed = true;
  console.error(error.message);
}
process.exit(failed ? 1 : 0);
