// Accessibility of every console page a GET can show without side effects,
// checked with axe-core in headless Chromium as the directory administrator,
// then the file browser and the outline walked with the keyboard alone.
// Prints one line of counts per page and fails on any serious or critical
// violation. Run by e2e_console (with the file-sharing stand-ins, so that the
// volume pages are registered), which sets LANTERN_E2E_URL,
// LANTERN_E2E_ADMIN(_PASSWORD), LANTERN_E2E_SANDBOX and LANTERN_E2E_SOURCE.
import { chromium } from 'playwright-core';
import { chmodSync, chownSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { axeViolations, impactCounts, impacts, logIn } from './steps.mjs';

const base = process.env.LANTERN_E2E_URL;
const admin = process.env.LANTERN_E2E_ADMIN;
const source = process.env.LANTERN_E2E_SOURCE;

function check(condition, what) {
  if (!condition) throw new Error(`FAILED: ${what}`);
  console.log(`ok: ${what}`);
}

// A small tree for the file browser's pages, owned by the administrator.
const uid = Number(execFileSync('id', ['-u', admin]).toString().trim());
const gid = Number(execFileSync('id', ['-g', admin]).toString().trim());
const top = mkdtempSync('/tmp/zlk-e2e-a11y-');
chmodSync(top, 0o755);
const dir = join(top, 'share');
mkdirSync(join(dir, 'nested'), { recursive: true });
writeFileSync(join(dir, 'notes.txt'), 'a line of text\n');
writeFileSync(join(dir, 'nested', 'deep.txt'), 'deeper\n');
for (const p of [dir, join(dir, 'nested'), join(dir, 'notes.txt'), join(dir, 'nested', 'deep.txt')])
  chownSync(p, uid, gid);
const fsUrl = (path, query = '') => encodeURI(path) + query;

// Every row of the registration table, with the pages of that row to check or
// why it has none. A row added to the table fails the test until it is listed.
const rows = {
  kFramesetRow: ['/'],
  kBannerRow: ['/TOP.HTML'],
  kOutlineRow: ['/side.html'],
  kHomeRow: ['/main.html'],
  kMainHelpRow: ['/MainHelp'],
  kHealthUpdateRow: ['/hupdate.html'],
  kPortalConfigRow: ['/_PORTAL_CONFIG_'],
  kGroupOpsRow: ['/GroupOperations'],
  kNewGroupRow: ['/NewGroup'],
  kSelectGroupRow: ['/SelectGroup', '/GroupOperations/GroupHelp'],
  kHealthEngineRow: ['/HealthEngine?noupdate', '/HealthEngine/MONITORED_HELP'],
  kHealthTypesRow: ['/HealthEngine/ZLKHE_TYPES', '/HealthEngine/TYPES_HELP'],
  // The health service picks its page by the length of the word after it.
  kHealthServiceRow: ['/BWHealth/health', '/BWHealth/nagiosusers', '/BWHealth/nagiosuserhelp',
                      '/BWHealth/nagiosdetailhelp'],
  kGangliaValuesRow: ['/bwhealth/ganglias'],
  kNagiosServicesRow: ['/bwhealth/nagios'],
  kRootRow: ['/fSrOoT', fsUrl(dir), fsUrl(dir, '?INFO'), fsUrl(join(dir, 'notes.txt'), '?INFO'),
             fsUrl(join(dir, 'notes.txt'), '?EDIT'), fsUrl(join(dir, 'notes.txt'), '?ATTR'),
             fsUrl(dir, '?UPLOAD'), fsUrl(dir, '?SEARCH')],
  kPartitionRow: ['/BWPartition'],
  kGeneralRow: ['/hbxdinv2'],
  kVolumeRow: ['/hbxdinv'],
  kUnlinkedRow: [],  // the same page as kVolumeRow, registered without the file-sharing module
  kShadowRow: ['/shadowvol'],
  kReportsRow: ['/hbxreport'],
  kTReportsRow: ['/hbxtreport'],
  kSwapRow: ['/LNXSwap'],
  kVncRow: ['/VNCConsoles'],
  kModuleRow: ['/ModuleList'],
  kDownRow: ['/DownOptions', '/DownOptions/HELP_DOWN'],
  kPackageRow: ['/Package'],
  kProcessRow: ['/ProcessInfo/ID/NOUPDATE', `/ProcessInfo/${process.pid}`],
  kCronRow: ['/ScheduledCommands'],
  kProcessorRow: ['/Processors'],
  kPciRow: ['/PciInfo'],
  kInterruptRow: ['/InterruptInfo'],
  kIoMemRow: ['/IoMemInfo'],
  kIoPortRow: ['/IoPortInfo'],
  kSmbiosRow: ['/SMBIOS'],
  kFileSystemMethodRow: [],  // the file system method serves kRootRow's paths
  kRemoteRow: ['/ZLKRemote'],
  kXmlAdminRow: ['/XMLAdmin'],
  kNetDiscoverRow: ['/NetDiscover', '/NetDiscover/MainHelp'],
  kFaviconRow: ['/favicon.ico'],
  kMountsRow: ['/Mounts'],
};
// What a GET could reach but the test leaves alone: they act. The pages they
// lead to are checked by the walks that take those actions (checkResultPage).
const skipped = [
  ['/DownOptions/DOWN, /DownOptions/RESET', 'halt or restart the host (POST)'],
  ['the process detail\'s signal buttons', 'end a process (POST)'],
  ['/NetDiscover/SCAN_SUBNET, SCAN_SERVICE, PORT_SCAN', 'scan the network'],
  ['/HealthEngine/RESET, LEFT_CLICK', 'reset monitored items'],
  ['file ?DELETE, rename, upload and save forms', 'change files (POST)'],
  ['cron and group save/delete', 'write or remove files (POST)'],
];

const table = readFileSync(join(source, 'module/init/registrations.cpp'), 'utf8');
const registered = [...table.matchAll(/&\w+::(k\w+Row)/g)].map((m) => m[1]);

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--ignore-certificate-errors'],
});
let failed = false;
try {
  const missing = registered.filter((r) => !(r in rows));
  check(registered.length > 30 && missing.length === 0,
        `every registered row is listed here (${registered.length} rows; missing: ${missing.join(', ')})`);

  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  page.on('dialog', (d) => d.dismiss());
  await logIn(page, admin, process.env.LANTERN_E2E_ADMIN_PASSWORD);

  // Every link of the outline with every heading open is a page to check too.
  await context.addCookies([{ name: 'outline', value: '1'.repeat(20), url: base }]);
  await page.goto(`${base}/side.html`);
  await page.waitForSelector('#outline a');
  const outlineLinks = await page.$$eval('#outline .outline-item a', (as) => as.map((a) => a.pathname + a.search));
  const urls = [...new Set([...Object.values(rows).flat(), ...outlineLinks])];

  const results = [];
  const notPages = [];
  for (const path of urls) {
    // Asked first without the browser: answers that are no page do not load as one.
    const probe = await page.request.get(base + path, { maxRedirects: 0 });
    const status = probe.status();
    const type = probe.headers()['content-type'] || '';
    if (status !== 200 || !type.startsWith('text/html')) {
      notPages.push([path, status === 200 ? type : `status ${status}`]);
      continue;
    }
    await page.goto(base + path);
    await page.waitForLoadState('load');
    const outcome = await axeViolations(page);
    const counts = impactCounts(outcome);
    results.push({ path, counts, violations: outcome });
  }

  const width = Math.max(...results.map((r) => r.path.length), 4);
  console.log(`\n${'page'.padEnd(width)}  ${impacts.map((i) => i.padStart(8)).join(' ')}`);
  for (const r of results)
    console.log(`${r.path.padEnd(width)}  ${impacts.map((i) => String(r.counts[i]).padStart(8)).join(' ')}`);
  console.log(`\n${results.length} pages checked (counts are elements per impact).`);
  for (const [path, why] of notPages) console.log(`not checked: ${path} (${why})`);
  for (const [what, why] of skipped) console.log(`skipped: ${what}: ${why}`);
  console.log('');
  const bad = results.filter((r) => r.counts.serious + r.counts.critical > 0);
  for (const r of bad)
    for (const v of r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical'))
      console.log(`${r.path}: ${v.impact} ${v.id}: ${v.targets.join(' | ')}`);
  const htmlPages = ['/', '/side.html', '/TOP.HTML', '/main.html', '/fSrOoT'];
  check(htmlPages.every((p) => results.some((r) => r.path === p)), 'the frame pages and the file listing were checked');
  if (bad.length) {
    failed = true;
    console.error(`FAILED: ${bad.length} pages have serious or critical violations`);
  } else {
    console.log('ok: no page has a serious or critical violation');
  }

  // The file browser by keyboard: the skip link first, then Tab to a folder and Enter.
  await page.goto(base + fsUrl(dir));
  await page.keyboard.press('Tab');
  const skip = await page.evaluate(() => {
    const a = document.activeElement;
    const box = a.getBoundingClientRect();
    return { text: a.textContent, href: a.getAttribute('href'), onScreen: box.top >= 0 && box.height > 0 };
  });
  check(skip.text === 'Skip to content' && skip.onScreen, `the first Tab stop is the visible skip link (${skip.text})`);
  await page.keyboard.press('Enter');
  check(await page.evaluate(() => document.activeElement.id === 'content'),
        'Enter on the skip link moves focus to the main content');
  let found = null;
  for (let i = 0; i < 40 && !found; ++i) {
    await page.keyboard.press('Tab');
    found = await page.evaluate(() => {
      const a = document.activeElement;
      if (a.tagName !== 'A' || a.textContent !== 'nested') return null;
      const style = getComputedStyle(a);
      return { outline: style.outlineStyle, shadow: style.boxShadow };
    });
  }
  check(found, 'Tab reaches the folder "nested"');
  check(found.outline !== 'none' || found.shadow !== 'none',
        `the focused folder shows its focus (outline ${found.outline}, shadow ${found.shadow})`);
  await Promise.all([page.waitForNavigation(), page.keyboard.press('Enter')]);
  check(decodeURI(new URL(page.url()).pathname) === join(dir, 'nested'), 'Enter opens the folder');
  check((await page.$$eval('a', (as) => as.map((a) => a.textContent))).includes('deep.txt'),
        'the opened folder lists its file');

  // The outline by keyboard: Tab to the first heading, Enter opens it.
  await context.clearCookies({ name: 'outline' });
  await page.goto(`${base}/side.html`);
  await page.waitForSelector('#outline a');
  let heading = null;
  for (let i = 0; i < 5 && !heading; ++i) {
    await page.keyboard.press('Tab');
    heading = await page.evaluate(() => {
      const a = document.activeElement;
      if (!a.closest || !a.closest('.outline-heading')) return null;
      const style = getComputedStyle(a);
      return { text: a.textContent, outline: style.outlineStyle, shadow: style.boxShadow };
    });
  }
  check(heading && (heading.outline !== 'none' || heading.shadow !== 'none'),
        `Tab reaches an outline heading with visible focus (${heading && heading.text})`);
  await Promise.all([page.waitForNavigation(), page.keyboard.press('Enter')]);
  await page.waitForSelector('#outline a');
  check(await page.$$eval('#outline .outline-item', (items) => items.length) > 0, 'Enter opens the heading');
} catch (error) {
  failed = true;
  console.error(error.message);
} finally {
  await browser.close();
  rmSync(top, { recursive: true, force: true });
}
process.exit(failed ? 1 : 0);
