import { chromium } from 'playwright-core';
const base = process.env.LANTERN_E2E_URL;
const b = await chromium.launch({ executablePath: '/usr/bin/chromium', args: ['--no-sandbox'] });
const c = await b.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1280, height: 800 } });
const p = await c.newPage();
for (const [u, pw, f] of [[process.env.LANTERN_E2E_ADMIN, process.env.LANTERN_E2E_ADMIN_PASSWORD, 'admin'], ['zlktest', 'Zelkova-Test-1', 'user']]) {
  await c.clearCookies();
  await p.goto(`${base}/_LOGIN_SERVER_`);
  await p.fill('input[name=usr]', u); await p.fill('input[name=pwd]', pw);
  await Promise.all([p.waitForURL(`${base}/`), p.click('input[name=Login]')]);
  await p.waitForTimeout(1500);
  await p.screenshot({ path: `/tmp/shot-${f}.png` });
  for (const path of (process.env.EXTRA || '').split(',').filter(Boolean)) {
    await p.goto(`${base}${path}`); await p.waitForTimeout(500);
    await p.screenshot({ path: `/tmp/shot-${f}-${path.replace(/\W/g, '_')}.png`, fullPage: true });
  }
}
await b.close();
