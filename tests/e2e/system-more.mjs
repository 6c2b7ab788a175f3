// The rest of the system pages in a real browser, logged in as the directory
// administrator: every hardware page of the outline, the down page's two
// buttons (a recording shutdown stand-in, never the real one), packages
// built here installed and removed below the sandbox, a swap file of the
// test's turned off and on again, cron entries of one file listed, changed
// and deleted, and the VNC desktops of a service file.
// Run by e2e_console with "system", which sets LANTERN_E2E_URL,
// LANTERN_E2E_SCREENSHOTS, LANTERN_E2E_ADMIN(_PASSWORD), LANTERN_E2E_SANDBOX
// and LANTERN_E2E_BIN (first on the daemon's PATH, holding the shutdown
// stand-in). Steps whose tools this machine lacks or forbids say so and are
// left out.
import { chromium } from 'playwright-core';
import { spawnSync } from 'node:child_process';
import {
  appendFileSync, chmodSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync,
  statSync, writeFileSync,
} from 'node:fs';
import { hostname, tmpdir } from 'node:os';
import { join } from 'node:path';
import { checkResultPage, clickAndLoad, logIn } from './steps.mjs';

const base = process.env.LANTERN_E2E_URL;
const shots = process.env.LANTERN_E2E_SCREENSHOTS || '.';
const sandbox = process.env.LANTERN_E2E_SANDBOX;
const admin = process.env.LANTERN_E2E_ADMIN;
const bin = process.env.LANTERN_E2E_BIN;
mkdirSync(shots, { recursive: true });

function check(condition, what) {
  if (!condition) throw new Error(`FAILED: ${what}`);
  console.log(`ok: ${what}`);
}

function skipped(what, why) {
  console.log(`SKIPPED: ${what}: ${why}`);
}

function readText(path) {
  try {
    return readFileSync(path, 'utf8');
  } catch {
    return '';
  }
}

// Runs a program (no shell); its status and joined output.
function run(program, args) {
  const r = spawnSync(program, args, { encoding: 'utf8' });
  return { status: r.error ? -1 : r.status, output: `${r.stdout || ''}${r.stderr || ''}${r.error || ''}` };
}

const flat = (s) => s.replace(/\u00a0/g, ' ').replace(/\s+/g, ' ').trim();
const bodyText = async (page) => flat(await page.innerText('body'));
const shot = (page, name) => page.screenshot({ path: join(shots, name), fullPage: true });

if (!bin || !existsSync(join(bin, 'shutdown'))) {
  console.log('SKIPPED: run by e2e_console with "system" (the shutdown stand-in is missing)');
  process.exit(77);
}

// A small SMBIOS table (entry point, a BIOS structure, the end marker):
// test machines expose none, so a dmidecode wrapper reads this dump.
const smbiosDump = Buffer.from([
  0x5f, 0x53, 0x4d, 0x5f, 0x67, 0x1f, 0x02, 0x08, 0x12, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x5f, 0x44, 0x4d, 0x49, 0x5f, 0xe4, 0x3a, 0x00, 0x20, 0x00, 0x00, 0x00, 0x02, 0x00,
  0x28, 0x00, 0x00, 0x12, 0x00, 0x00, 0x01, 0x02, 0x00, 0xe8, 0x03, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x08, 0x5a, 0x65, 0x6c, 0x6b, 0x6f, 0x76, 0x61, 0x20, 0x54, 0x65,
  0x73, 0x74, 0x20, 0x42, 0x49, 0x4f, 0x53, 0x00, 0x31, 0x2e, 0x30, 0x00, 0x31, 0x32, 0x2f,
  0x31, 0x33, 0x2f, 0x32, 0x30, 0x32, 0x36, 0x00, 0x00, 0x7f, 0x04, 0x01, 0x00, 0x00, 0x00]);
const haveDmidecode = existsSync('/usr/sbin/dmidecode');
if (haveDmidecode) {
  writeFileSync(join(bin, 'smbios.dump'), smbiosDump);
  writeFileSync(join(bin, 'dmidecode'),
                `#!/bin/sh\nexec /usr/sbin/dmidecode --from-dump ${join(bin, 'smbios.dump')} "$@"\n`);
  chmodSync(join(bin, 'dmidecode'), 0o755);
}

// One value each hardware page must show, read from the kernel here.
function kernelValues() {
  const values = {};
  const model = readText('/proc/cpuinfo').split('\n').find((l) => /^(model name|Processor|cpu model)\s*:/.test(l));
  values.Processors = model ? flat(model.slice(model.indexOf(':') + 1)) : 'Processor : 0';
  const irq = readText('/proc/interrupts').split('\n').find((l) => /^\s*\d+:/.test(l));
  values.InterruptInfo = irq ? irq.trim().split(/\s+/).pop() : 'Route-Trigger Method';
  const mem = readText('/proc/iomem').split('\n').find((l) => l.includes(' : '));
  values.IoMemInfo = mem ? flat(mem.slice(mem.indexOf(' : ') + 3)) : 'Memory Address';
  const port = readText('/proc/ioports').split('\n').find((l) => l.includes(' : '));
  values.IoPortInfo = port ? flat(port.slice(port.indexOf(' : ') + 3)) : 'IO Address';
  const module = readText('/proc/modules').split('\n')[0];
  if (module) values.ModuleList = module.split(' ')[0];
  else {
    values.ModuleList = 'Use Count';
    skipped('a module name on the modules page', 'this kernel has no /proc/modules');
  }
  const part = readText('/proc/partitions').split('\n').slice(2).find((l) => l.trim());
  values.BWPartition = part ? part.trim().split(/\s+/).pop() : '#blocks';
  values.SMBIOS = 'BIOS Information';
  values.PciInfo = 'PCI';
  return values;
}

// Builds a tiny noarch package in dir: its file ("" on failure) and rpmbuild's output.
function buildPackage(dir, name) {
  const spec = join(dir, `${name}.spec`);
  writeFileSync(spec, `Name: ${name}\nVersion: 1.2\nRelease: 3\nSummary: A test package\nLicense: MIT\n` +
    'Group: Zelkova/E2E\nVendor: Zelkova Browser Vendor\nBuildArch: noarch\n%description\n' +
    `Installs one file.\n%install\nmkdir -p %{buildroot}/opt/${name}\n` +
    `echo ${name} > %{buildroot}/opt/${name}/README\n%files\n/opt/${name}/README\n`);
  const r = run('rpmbuild', ['-bb', '--quiet', '--define', `_topdir ${dir}/top`,
                             '--define', `_rpmdir ${dir}/out`, spec]);
  const file = join(dir, 'out/noarch', `${name}-1.2-3.noarch.rpm`);
  return { file: r.status === 0 && existsSync(file) ? file : '', output: r.output };
}

// The priority /proc/swaps gives an area, or null when it is not active.
function swapPriority(name) {
  for (const line of readText('/proc/swaps').split('\n').slice(1)) {
    const f = line.trim().split(/\s+/);
    if (f[0] === name) return Number(f[4]);
  }
  return null;
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--ignore-certificate-errors'],
});
const swapFile = join(sandbox, 'zlk-e2e.swap');
const packageDir = mkdtempSync(join(tmpdir(), 'zlk-e2e-rpm-'));
try {
  const page = await (await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1280, height: 900 } })).newPage();
  const questions = [];
  page.on('dialog', (d) => {
    questions.push(d.message());
    d.accept();
  });
  await logIn(page, admin, process.env.LANTERN_E2E_ADMIN_PASSWORD);

  // Hardware: every link under the outline's "Manage Hardware", each with a
  // value this machine's kernel gives.
  const side = page.frame({ name: 'SIDEFRAME' });
  await side.waitForSelector('#outline a');
  const headings = await side.$$eval('#outline > div.outline-heading', (rows) => rows.map((r) => r.textContent.trim()));
  const hardware = headings.indexOf('Manage Hardware');
  check(hardware >= 0, 'the outline has "Manage Hardware"');
  await Promise.all([side.waitForNavigation(), side.click(`#outline > div.outline-heading >> nth=${hardware}`)]);
  const links = await page.frame({ name: 'SIDEFRAME' }).$$eval('#outline > div', (rows) => {
    const out = [];
    let under = '';
    for (const row of rows) {
      if (row.className === 'outline-heading') under = row.textContent.trim();
      else if (under === 'Manage Hardware' && row.querySelector('a')) out.push(row.querySelector('a').href);
    }
    return out;
  });
  const tags = links.map((l) => new URL(l).pathname.split('/')[1]);
  const expected = ['Processors', 'InterruptInfo', 'IoMemInfo', 'IoPortInfo', 'SMBIOS'];
  check(expected.every((t) => tags.includes(t)), `the hardware links: ${tags.join(', ')}`);
  check(tags.includes('PciInfo') === existsSync('/proc/pci'), 'PCI is offered only where /proc/pci exists');
  // Modules and partitions sit under other headings; they are hardware pages too.
  const values = kernelValues();
  for (const tag of [...tags, 'ModuleList', 'BWPartition']) {
    await page.goto(`${base}/${tag}`);
    const text = await bodyText(page);
    check(text.includes(values[tag]), `${tag} shows "${values[tag]}"`);
    await shot(page, `system-hardware-${tag}.png`);
  }
  if (haveDmidecode) {
    await page.goto(`${base}/SMBIOS`);
    await clickAndLoad(page, 'a:has-text("BIOS Information")');
    check((await bodyText(page)).includes('Vendor: Zelkova Test BIOS'), 'SMBIOS type 0 shows the table\'s vendor');
    await shot(page, 'system-hardware-SMBIOS-0.png');
  } else {
    skipped('the SMBIOS structure page', '/usr/sbin/dmidecode is not installed');
  }

  // Down and reset: each button asks first, then runs the stand-in with its
  // argument vector.
  const record = join(bin, 'shutdown.args');
  const host = hostname();
  for (const [button, args, question, said] of [
    ['DOWN', ['-h', '-t', '5', 'now', `${host} is going down.`], 'Are you sure you want to down the host?',
     'is going down.'],
    ['RESET', ['-r', '-t', '5', 'now', `${host} is going to be reset.`], 'Are you sure you want to RESET the host?',
     'is going to be reset.'],
  ]) {
    rmSync(record, { force: true });
    await page.goto(`${base}/DownOptions`);
    if (button === 'DOWN') await shot(page, 'system-down.png');
    questions.length = 0;
    await clickAndLoad(page, `input[type=image][alt=${button}]`);
    check(questions.length === 1 && questions[0].startsWith(question) &&
          questions[0].includes('Services provided by this host will no longer be available.'),
          `${button} asks first ("${questions[0]}")`);
    check(readText(record) === args.map((a) => `${a}\n`).join(''), `${button} runs shutdown ${args.join(' ')}`);
    const text = await bodyText(page);
    check(text.includes(said) && text.includes('This may take a few minutes.'), `${button} says so`);
    await shot(page, `system-${button.toLowerCase()}-done.png`);
    await checkResultPage(page, `${button} result`);
  }

  // Packages: a package built here, installed through the form, found by a
  // search of its vendor, its details, then removed.
  if (!existsSync('/usr/bin/rpm') || !existsSync('/usr/bin/rpmbuild')) {
    skipped('package install and remove', 'rpm and rpmbuild are not installed');
  } else {
    const built = buildPackage(packageDir, 'zlk-e2e');
    const init = run('rpm', ['--root', sandbox, '--initdb']);
    check(built.file !== '', `rpmbuild made the package ${built.output}`);
    check(init.status === 0, `rpm --initdb below the sandbox ${init.output}`);
    await page.goto(`${base}/Package`);
    await clickAndLoad(page, 'input[type=submit][value=Install]');
    await page.fill('input[name=RPMPATH]', built.file);
    questions.length = 0;
    await clickAndLoad(page, 'input[type=submit][value=Install]');
    check(questions[0] === 'Are you sure you want to install this package?', 'installing asks first');
    let text = await bodyText(page);
    check(text.includes(`Installing ${built.file}`) && text.includes('rpm succeeded.'), 'the package is installed');
    check(readText(join(sandbox, 'opt/zlk-e2e/README')) === 'zlk-e2e\n' && !existsSync('/opt/zlk-e2e'),
          'its file is below the sandbox, and only there');
    await shot(page, 'system-package-installed.png');
    await checkResultPage(page, 'package install result');

    await page.goto(`${base}/Package`);
    await page.fill('input[name=RPM_SEARCH_STR]', 'Browser Vendor');
    await clickAndLoad(page, 'input[type=submit][value=Search]');
    let names = await page.$$eval('a[href^="/Package/INFO/"]', (as) => as.map((a) => a.textContent));
    check(JSON.stringify(names) === '["zlk-e2e"]', `a search of the vendor finds it (${names})`);
    await page.fill('input[name=RPM_SEARCH_STR]', 'browser vendor');
    await clickAndLoad(page, 'input[type=submit][value=Search]');
    names = await page.$$eval('a[href^="/Package/INFO/"]', (as) => as.map((a) => a.textContent));
    check(names.length === 0, 'the search is case sensitive');
    await page.fill('input[name=RPM_SEARCH_STR]', 'Browser Vendor');
    await clickAndLoad(page, 'input[type=submit][value=Search]');
    await shot(page, 'system-package-search.png');

    await clickAndLoad(page, 'a[href="/Package/INFO/zlk-e2e"]');
    text = await bodyText(page);
    check(['zlk-e2e', '1.2', 'Zelkova/E2E', 'Zelkova Browser Vendor', 'rpm succeeded.'].every((t) => text.includes(t)),
          'the detail page shows rpm\'s description');
    await shot(page, 'system-package-detail.png');
    questions.length = 0;
    await clickAndLoad(page, 'input[type=submit][value=Remove]');
    check(questions[0] === 'Are you sure you want to remove this package?', 'removing asks first');
    text = await bodyText(page);
    check(text.includes('Removing zlk-e2e') && text.includes('rpm succeeded.') &&
          text.includes('Querying package to see if it was removed!') &&
          text.includes('package zlk-e2e is not installed'), 'the package is removed, and rpm says so');
    check(!existsSync(join(sandbox, 'opt/zlk-e2e/README')), 'its file is gone');
    await shot(page, 'system-package-removed.png');
    await checkResultPage(page, 'package removal result');
  }

  // Swap: a 16 MiB file of the test's, on with priority 5, turned off and on
  // again through the page, keeping that priority. Nothing else is touched.
  writeFileSync(swapFile, Buffer.alloc(16 << 20));
  chmodSync(swapFile, 0o600);
  const made = run('mkswap', [swapFile]);
  const on = made.status === 0 ? run('swapon', ['-p', '5', swapFile]) : made;
  if (on.status !== 0 || swapPriority(swapFile) !== 5) {
    skipped('swap off and on', `this machine does not let us use a swap file: ${on.output.trim()}`);
  } else {
    const word = `f${swapFile}`;
    await page.goto(`${base}/LNXSwap`);
    await shot(page, 'system-swap.png');
    questions.length = 0;
    await clickAndLoad(page, `form[action="/LNXSwap/SWAPOFF/${word}"] input[type=submit]`);
    check(questions[0] === 'Are you sure you want to turn swapping off for this device ? ', 'turning off asks first');
    check(swapPriority(swapFile) === null, 'the swap file is off');
    check((await bodyText(page)).includes(`swapoff -- ${swapFile}: done.`), 'the page says so');
    const onForm = `form[action="/LNXSwap/SWAPON/${word}"]`;
    const row = flat(await page.innerText(`tr:has(${onForm})`));
    check(row.startsWith(`${swapFile} file `) && row.endsWith(' 0 5') &&
          await page.inputValue(`${onForm} input[type=submit]`) === 'NO',
          `it stays listed, 0 used, priority 5, "NO" (${row})`);
    await shot(page, 'system-swap-off.png');
    await checkResultPage(page, 'swap off result');
    await clickAndLoad(page, `form[action="/LNXSwap/SWAPON/${word}"] input[type=submit]`);
    check(swapPriority(swapFile) === 5, 'turned on again with its priority 5');
    check((await bodyText(page)).includes(`swapon -p 5 -- ${swapFile}: done.`), 'the page says so');
    await shot(page, 'system-swap-on.png');
    await checkResultPage(page, 'swap on result');
  }

  // Cron: "backup" at 02:30 byte-exact; the same name again refused; a
  // second entry of the file listed as "backup[1]", changed in place; both
  // deleted, and with them the console's file.
  const cronDir = join(sandbox, 'etc/cron.d');
  mkdirSync(cronDir, { recursive: true });
  const cronFile = join(cronDir, 'backup');
  const comment = '#Entry placed in this file by Zelkova for Linux\n';
  const fill = async (name, command, hour, minutes, weekday) => {
    await page.fill('input[name=name]', name);
    await page.fill('input[name=command]', command);
    await page.selectOption('select[name=hour]', hour);
    await page.selectOption('select[name=minutes]', minutes);
    await page.selectOption('select[name=weekday]', weekday);
    await page.selectOption('select[name=month]', '*');
    await page.selectOption('select[name=day]', '*');
  };
  await page.goto(`${base}/ScheduledCommands`);
  await fill('backup', '/bin/true --all', '02', '30', '*');
  await clickAndLoad(page, 'input[type=submit][value=Submit]');
  const first = `${comment}30 2 * * * ${admin} /bin/true --all\n`;
  check(readText(cronFile) === first, 'backup at 02:30 is written byte-exact');
  check((statSync(cronFile).mode & 0o7777) === 0o644, 'with mode 0644');
  await fill('backup', '/bin/false', '03', '00', '*');
  await clickAndLoad(page, 'input[type=submit][value=Submit]');
  check((await bodyText(page)).includes('Name already in use: backup') && readText(cronFile) === first,
        'a second "backup" from the form is refused and writes nothing');
  await checkResultPage(page, 'refused cron entry');
  // Another console, or the administrator's editor, adds a line to the file.
  appendFileSync(cronFile, `${comment}45 23 * * 5 ${admin} /bin/true --weekly\n`);
  await clickAndLoad(page, 'a:has-text("Rebuild scheduled list")');
  const listed = await page.$$eval('dd a', (as) => as.map((a) => a.textContent));
  check(JSON.stringify(listed) === '["backup","backup[1]"]', `the file's entries are listed (${listed})`);
  await shot(page, 'system-cron-two.png');

  await clickAndLoad(page, 'dd a:text-is("backup[1]")');
  check(await page.inputValue('input[name=name]') === 'backup[1]' &&
        await page.inputValue('select[name=hour]') === '23' &&
        await page.inputValue('select[name=weekday]') === 'Friday', 'its form shows the entry');
  await page.fill('input[name=command]', '/bin/true --monthly');
  await page.selectOption('select[name=hour]', '04');
  await page.selectOption('select[name=minutes]', '15');
  await page.selectOption('select[name=weekday]', '*');
  await page.selectOption('select[name=day]', '01');
  await clickAndLoad(page, 'input[type=submit][value=Submit]');
  check((await bodyText(page)).includes('The scheduled command was saved.'), 'the change is saved');
  const changed = `${first}${comment}15 4 1 * * ${admin} /bin/true --monthly\n`;
  check(readText(cronFile) === changed, 'the change rewrites its line in place, the rest byte for byte');
  await shot(page, 'system-cron-changed.png');
  await checkResultPage(page, 'cron save result');

  await clickAndLoad(page, 'dd a:text-is("backup")');
  await clickAndLoad(page, 'input[type=submit][value=Delete]');
  check(readText(cronFile) === `${comment}${comment}15 4 1 * * ${admin} /bin/true --monthly\n`,
        'deleting the first entry takes out its line only');
  const left = await page.$$eval('dd a', (as) => as.map((a) => a.textContent));
  check(JSON.stringify(left) === '["backup"]', `the rebuilt list names the file's one entry (${left})`);
  await clickAndLoad(page, 'dd a:text-is("backup")');
  await clickAndLoad(page, 'input[type=submit][value=Delete]');
  check(!existsSync(cronFile) && readdirSync(cronDir).length === 0, 'deleting the last entry removes the file');
  await shot(page, 'system-cron-deleted.png');
  await checkResultPage(page, 'cron delete result');

  // VNC: the desktops of the service file. It is read with the login's
  // identity, so the sandbox root lets every user pass meanwhile.
  const rootMode = statSync(sandbox).mode & 0o7777;
  chmodSync(sandbox, 0o711);
  try {
    mkdirSync(join(sandbox, 'etc/xinetd.d'), { recursive: true });
    writeFileSync(join(sandbox, 'etc/xinetd.d/vnc'),
      '# desktops\nservice vnc1\n{\n\tport = 5901\n\tserver = /usr/bin/Xvnc\n' +
      '\tserver_args = -inetd -once -geometry 1024x768 -depth 16\n\tdisable = no\n}\n' +
      'service vnc2\n{\n\tport = 5902\n\tserver = /usr/bin/Xvnc\n' +
      '\tserver_args = -inetd -once -geometry 800x600\n\tdisable = yes\n}\n');
    await page.goto(`${base}/VNCConsoles`);
    const rows = await page.$$eval('tr', (trs) => trs.map((tr) => [...tr.cells].map((c) => c.innerText.trim())));
    const desktop = rows.filter((r) => r.length === 5 && r[0] !== 'Host');
    check(JSON.stringify(desktop) === JSON.stringify([['127.0.0.1', '5901', '127.0.0.1:1', '1024 x 768', 'vnc://127.0.0.1:5901']]),
          `one enabled desktop with host, port, display and geometry (${JSON.stringify(desktop)})`);
    check(await page.getAttribute('a:text-is("vnc://127.0.0.1:5901")', 'href') === 'vnc://127.0.0.1:5901',
          'with its vnc:// link');
    await shot(page, 'system-vnc.png');
  } finally {
    chmodSync(sandbox, rootMode);
  }
} finally {
  await browser.close();
  run('swapoff', [swapFile]);
  rmSync(swapFile, { force: true });
  rmSync(packageDir, { recursive: true, force: true });
}
