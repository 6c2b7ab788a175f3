// The login page in a real browser: a failed attempt shows the error row, a
// good one lands on "/". Starts nothing itself: the daemon's address comes
// from LANTERN_E2E_URL (e.g. https://127.0.0.1:8009), screenshots go to
// LANTERN_E2E_SCREENSHOTS.
import { chromium } from 'playwright-core';
import { mkdtempSync, mkdirSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

const base = process.env.LANTERN_E2E_URL;
const shots = process.env.LANTERN_E2E_SCREENSHOTS || '.';
const user = process.env.LANTERN_E2E_USER || 'zlktest';
const password = process.env.LANTERN_E2E_PASSWORD || 'Zelkova-Test-1';
if (!base) {
  console.error('LANTERN_E2E_URL is not set');
  process.exit(2);
}
mkdirSync(shots, { recursive: true });

function check(condition, what) {
  if (!condition) throw new Error(`FAILED: ${what}`);
  console.log(`ok: ${what}`);
}

const profile = mkdtempSync(join(tmpdir(), 'zelkova-chromium-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: '/usr/bin/chromium',
  headless: true,
  ignoreHTTPSErrors: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
         '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
let failed = false;
try {
  const page = context.pages()[0] ?? await context.newPage();
  const errorRow = page.locator('#ErrorRow');

  await page.goto(`${base}/`);
  check(new URL(page.url()).pathname === '/_LOGIN_SERVER_', 'an anonymous "/" is sent to the login page');
  check((await errorRow.innerText()).trim() === '', 'no error row on the first visit');
  await page.screenshot({ path: join(shots, 'login-page.png') });

  await page.fill('input[name=usr]', user);
  await page.fill('input[name=pwd]', 'not-the-password');
  await Promise.all([page.waitForURL(/_LOGIN_SERVER_$/), page.click('input[name=Login]')]);
  check((await errorRow.innerText()).includes('Incorrect Username or Password.'),
        'a wrong password brings the page back with the error row');
  check(await page.inputValue('input[name=usr]') === user, 'the user name is remembered');
  await page.screenshot({ path: join(shots, 'login-failed.png') });

  await page.fill('input[name=pwd]', password);
  await Promise.all([page.waitForURL(`${base}/`), page.click('input[name=Login]')]);
  check(new URL(page.url()).pathname === '/', 'the login lands on "/"');
  check((await page.content()).includes('Hello from the test module.'), '"/" is served to the user');
  const cookie = (await context.cookies()).find((c) => c.name === 'lanternWMLlogin');
  check(cookie && cookie.sameSite === 'Strict' && cookie.httpOnly && cookie.secure,
        'the login cookie is Strict, HttpOnly and Secure');
  await page.screenshot({ path: join(shots, 'logged-in.png') });
} catch (error) {
  failed = true;
  console.error(error.message);
} finally {
  await context.close();
  rmSync(profile, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
