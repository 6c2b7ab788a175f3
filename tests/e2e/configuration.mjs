// The daemon's configuration page in a real browser, logged in as the
// directory administrator: the overview, a certificate made through the form
// and viewed, the directory's schema extended, the daemon restarted through
// the page by its real control script and then serving that certificate, and
// the core-file switch seen in the restarted daemon's /proc/<pid>/limits.
// Run by e2e_console, which sets LANTERN_E2E_URL, LANTERN_E2E_SCREENSHOTS,
// LANTERN_E2E_ADMIN(_PASSWORD), LANTERN_E2E_SANDBOX, LANTERN_E2E_DAEMON,
// LANTERN_E2E_KVSSCH and LANTERN_E2E_SOURCE.
import { chromium } from 'playwright-core';
import { chmodSync, copyFileSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import tls from 'node:tls';
import { checkResultPage, clickAndLoad } from './steps.mjs';

const base = process.env.LANTERN_E2E_URL;
const port = Number(new URL(base).port);
const shots = process.env.LANTERN_E2E_SCREENSHOTS || '.';
const sandbox = process.env.LANTERN_E2E_SANDBOX;
mkdirSync(shots, { recursive: true });

function check(condition, what) {
  if (!condition) throw new Error(`FAILED: ${what}`);
  console.log(`ok: ${what}`);
}

// The daemon the control script restarts (the packaged script and a copy of
// the daemon) and the directory's schema tool (our stand-in), at their
// places in the sandbox.
for (const [from, to] of [
  [join(process.env.LANTERN_E2E_SOURCE, 'packaging/rctarvek-lanternd'), 'usr/sbin/rctarvek-lanternd'],
  [process.env.LANTERN_E2E_DAEMON, 'opt/tarvek/lanternd/sbin/lanternd'],
  [process.env.LANTERN_E2E_KVSSCH, 'opt/tarvek/Cindrel/bin/kvssch'],
]) {
  mkdirSync(join(sandbox, to, '..'), { recursive: true });
  copyFileSync(from, join(sandbox, to));
  chmodSync(join(sandbox, to), 0o755);
}
const pidFile = join(sandbox, 'var/run/lanternd.pid');

function readText(path) {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return '';
  }
}

function daemonPid() {
  return parseInt(readText(pidFile), 10) || 0;
}

// The soft core-file limit of a process ("0", "unlimited", ...).
function coreLimit(pid) {
  const line = readText(`/proc/${pid}/limits`).split('\n').find((l) => l.startsWith('Max core file size'));
  return line ? line.split(/\s{2,}/)[1] : '';
}

// The common name of the certificate the daemon serves, or null.
function servedName() {
  return new Promise((resolve) => {
    const socket = tls.connect({ host: '127.0.0.1', port, rejectUnauthorized: false }, () => {
      const name = socket.getPeerCertificate().subject?.CN ?? null;
      socket.end();
      resolve(name);
    });
    socket.on('error', () => resolve(null));
  });
}

// Waits until a daemon other than `old` has written its pid file and answers
// TLS; its pid. The restart stops the old daemon first, so this takes seconds.
async function restartedDaemon(old) {
  for (let i = 0; i < 1200; ++i) {
    const pid = daemonPid();
    if (pid && pid !== old && readText(`/proc/${pid}/stat`).includes('(lanternd)') &&
        (await servedName()) !== null)
      return pid;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`FAILED: no daemon after the restart; pid file: ${readText(pidFile)}`);
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--ignore-certificate-errors'],
});
try {
  const page = await (await browser.newContext({ ignoreHTTPSErrors: true })).newPage();
  page.on('dialog', (d) => d.accept());
  // Logs in when the page asks for it (the first time, and after a restart
  // if the login did not survive it), then opens the overview.
  async function overview() {
    await page.goto(`${base}/_PORTAL_CONFIG_`);
    if (await page.$('input[name=usr]')) {
      await page.fill('input[name=usr]', process.env.LANTERN_E2E_ADMIN);
      await page.fill('input[name=pwd]', process.env.LANTERN_E2E_ADMIN_PASSWORD);
      await clickAndLoad(page, 'input[name=Login]');
      await page.goto(`${base}/_PORTAL_CONFIG_`);
    }
    return page.innerText('body');
  }

  const text = await overview();
  for (const group of ['HTTP Interface Management', 'HTTP Logs', 'Zelkova Certificate Management',
    'Zelkova Schema Management', 'lanternd Daemon Core File'])
    check(text.includes(group), `the overview shows "${group}"`);
  await page.screenshot({ path: join(shots, 'configuration-overview.png'), fullPage: true });

  // A certificate made through the form.
  await clickAndLoad(page, 'a[href="/_PORTAL_CONFIG_/CREATE_FORM_CERT"]');
  await page.fill('input[name=CERT_DAYS]', '30');
  await page.fill('input[name=CERT_ORG]', 'Zelkova Browser Test');
  await page.fill('input[name=CERT_IP]', '10.20.30.40');
  await page.screenshot({ path: join(shots, 'configuration-certificate-form.png'), fullPage: true });
  await clickAndLoad(page, 'input[type=submit][value=Create]');
  check((await page.innerText('body')).includes('CN=10.20.30.40'), 'the new certificate is shown');
  await page.screenshot({ path: join(shots, 'configuration-certificate-created.png'), fullPage: true });
  await checkResultPage(page, 'certificate creation result');

  // Viewed from the overview's link.
  await overview();
  await clickAndLoad(page, 'a[href="/_PORTAL_CONFIG_/VIEW_CERT"]');
  await clickAndLoad(page, 'input[type=submit][value=View]');
  const viewed = await page.innerText('body');
  check(viewed.includes('O=Zelkova Browser Test') && viewed.includes('CN=10.20.30.40'),
    'the certificate file is viewed');
  await page.screenshot({ path: join(shots, 'configuration-certificate-viewed.png'), fullPage: true });
  await checkResultPage(page, 'certificate view result');
  check((await servedName()) !== '10.20.30.40', 'the running daemon still serves its old certificate');

  // The directory's schema extended with the administrator's password.
  await overview();
  await clickAndLoad(page, 'a[href="/_PORTAL_CONFIG_/EXTEND_KVSSCH_FORM"]');
  check(await page.inputValue('input[name=USERNAME]') === process.env.LANTERN_E2E_ADMIN,
    'the schema form offers the login');
  await page.fill('input[name=PASSWORD]', process.env.LANTERN_E2E_ADMIN_PASSWORD);
  await clickAndLoad(page, 'input[type=submit][value="Extend Schema"]');
  const extended = await page.innerText('body');
  check(extended.includes('Schema zlk added to the directory') &&
        !extended.includes(process.env.LANTERN_E2E_ADMIN_PASSWORD), 'the schema is extended');
  await page.screenshot({ path: join(shots, 'configuration-schema-extended.png'), fullPage: true });
  await checkResultPage(page, 'schema extension result');

  // Restarted through the page: the new daemon serves the new certificate.
  const first = daemonPid();
  await overview();
  await clickAndLoad(page, 'input[type=submit][value="Restart lanternd"]');
  check((await page.innerText('body')).includes('lanternd is being restarted'), 'the restart page');
  await page.screenshot({ path: join(shots, 'configuration-restarting.png'), fullPage: true });
  // The restart page moves on by itself after a while: leave it first.
  await page.goto('about:blank');
  const second = await restartedDaemon(first);
  check((await servedName()) === '10.20.30.40', 'the restarted daemon serves the new certificate');

  // The core-file switch: the restart it takes brings the other limit.
  const coreButton = 'form[action="/_PORTAL_CONFIG_/CORE_FILE"] input[type=submit]';
  const before = coreLimit(second);
  const wasOn = before !== '0';
  await overview();
  check(await page.getAttribute(coreButton, 'value') === (wasOn ? 'Disable' : 'Enable'),
    `the page offers to turn core files ${wasOn ? 'off' : 'on'}`);
  await page.screenshot({ path: join(shots, 'configuration-core-before.png'), fullPage: true });
  await clickAndLoad(page, coreButton);
  check((await page.innerText('body')).includes('lanternd is being restarted'), 'the core-file switch restarts');
  await page.goto('about:blank');
  const third = await restartedDaemon(second);
  const after = coreLimit(third);
  check(wasOn ? after === '0' : after !== '0', `core limit ${before} -> ${after} in /proc/${third}/limits`);
  await overview();
  check(await page.getAttribute(coreButton, 'value') === (wasOn ? 'Enable' : 'Disable'),
    'the page offers the way back');
  await page.screenshot({ path: join(shots, 'configuration-core-after.png'), fullPage: true });
  await checkResultPage(page, 'core-file switch result');
} finally {
  await browser.close();
}
