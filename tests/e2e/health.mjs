// Health monitoring in a real browser, over consoles on a network of their
// own: the banner's icon following this console's own Nagios; network
// discovery finding the three agents by name and adding them to a group;
// the engine's item list and its legend; a click on an item; and a plain
// user's banner without the Health Monitor button. Run by e2e_console with
// "health", which also sets LANTERN_E2E_AGENTS (name, address and icon of
// each agent, as JSON), LANTERN_E2E_SUBNET and LANTERN_E2E_NAGIOS_STATE (the
// exit code file of this console's Nagios service).
import { chromium } from 'playwright-core';
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { checkResultPage, clickAndLoad, logIn } from './steps.mjs';

const base = process.env.LANTERN_E2E_URL;
const shots = process.env.LANTERN_E2E_SCREENSHOTS || '.';
const admin = [process.env.LANTERN_E2E_ADMIN, process.env.LANTERN_E2E_ADMIN_PASSWORD];
const agents = JSON.parse(process.env.LANTERN_E2E_AGENTS);
const subnet = process.env.LANTERN_E2E_SUBNET;
const nagiosState = process.env.LANTERN_E2E_NAGIOS_STATE;
const sandbox = process.env.LANTERN_E2E_SANDBOX;
mkdirSync(shots, { recursive: true });

function check(condition, what) {
  if (!condition) throw new Error(`FAILED: ${what}`);
  console.log(`ok: ${what}`);
}

// Polls test (every half second) until it holds or ms pass; its last value.
async function until(test, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await test().catch(() => false);
    if (value || Date.now() > end) return value;
    await new Promise((resolve) => setTimeout(resolve, 500));
  }
}

const frame = (page, name) => page.frame({ name });

async function loggedInPage(browser, [name, password]) {
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1280, height: 800 } });
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(e.message));
  await logIn(page, name, password);
  await page.waitForLoadState('load');
  return page;
}

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--ignore-certificate-errors', '--disable-gpu'],
});
let failed = false;
try {
  const page = await loggedInPage(browser, admin);

  // The banner's icon follows this console's Nagios.
  const top = frame(page, 'TOPFRAME');
  const iconIs = (file) => until(async () => (await top.getAttribute('#HEALTH_ICON', 'src')).endsWith(file));
  const steps = [['2', 'ZLKsbad.png', 'a critical service'], ['1', 'ZLKssusp.png', 'a warning'],
    ['0', 'ZLKsgood.png', 'all services ok']];
  for (const [exitCode, icon, what] of steps) {
    writeFileSync(nagiosState, `${exitCode}\n`);
    check(await iconIs(icon), `${what} in this console's Nagios shows ${icon} in the banner`);
    if (exitCode === '2') await page.screenshot({ path: join(shots, 'health-banner-critical.png') });
  }

  const monitorButton = 'a.button:has-text("Health Monitor")';
  check(await top.locator(monitorButton).count() === 1, 'the administrator has the Health Monitor button');
  await Promise.all([frame(page, 'MAINFRAME').waitForNavigation(), top.click(monitorButton)]);
  check((await frame(page, 'MAINFRAME').innerText('body')).includes('Nagios Service Detail'),
    'the button opens the Nagios page');

  // Discovery over the test network's /24 finds the three consoles by name.
  const scan = await page.context().newPage();
  await scan.goto(`${base}/NetDiscover`);
  await scan.fill('input[name=SUBNET_IP]', subnet);
  await clickAndLoad(scan, 'input[value="ZLK Agent Scan"]', 120000);
  await scan.waitForLoadState('load', { timeout: 120000 });
  const addButton = 'input[value="Add ZLK Monitor Item"]';
  check(await scan.locator(addButton).count() === agents.length,
    `one "Add ZLK Monitor Item" per console (${await scan.locator(addButton).count()})`);
  const found = await scan.innerText('body');
  for (const agent of agents)
    check(found.includes(agent.name) && found.includes(agent.address), `${agent.name} found at ${agent.address}`);
  await scan.screenshot({ path: join(shots, 'health-discovery.png'), fullPage: true });
  await checkResultPage(scan, 'discovery results');

  // Each button opens the new item's window; its form adds the item to the group.
  let group = null;
  for (const agent of agents) {
    const [popup] = await Promise.all([
      scan.waitForEvent('popup'),
      scan.click(`${addButton}[onclick*="'${agent.name}'"]`),
    ]);
    await popup.waitForURL(/ITEM_NEW/);
    await popup.waitForLoadState('load');
    check(await popup.inputValue('input[name=MONITOR_NAME]') === agent.name &&
          await popup.inputValue('input[name=MONITOR_ADDRESS]') === agent.address &&
          await popup.inputValue('input[name=MONITOR_PORT]') === '8008',
      `the new item window of ${agent.name} is filled in`);
    await clickAndLoad(popup, 'input[value="Add Item"]');
    group = popup;
  }
  const drawn = await group.$$eval('#groupmap .groupitem', (divs) => divs.map((d) => d.textContent));
  check(agents.every((a) => drawn.includes(a.name)), `the group holds the three consoles (${drawn.join(', ')})`);
  await checkResultPage(group, 'the group after adding discovered consoles');

  // The group page asked the engine about them: the item list shows each
  // console's own Nagios state.
  const side = frame(page, 'SIDEFRAME');
  await Promise.all([side.waitForNavigation(), side.click('#outline > div.outline-heading:has-text("Use Group Operations")')]);
  const main = () => frame(page, 'MAINFRAME');
  await Promise.all([main().waitForNavigation(), frame(page, 'SIDEFRAME').click('a:has-text("View Monitored Items")')]);
  const rowsShowStates = () => until(async () => {
    await main().goto(main().url());
    const rows = await main().$$eval('table.items tr', (trs) =>
      trs.map((tr) => ({ text: tr.innerText, icon: tr.querySelector('img')?.getAttribute('src') ?? '' })));
    return agents.every((a) => rows.some((r) => r.text.includes(a.name) && r.icon.endsWith(a.icon)));
  });
  check(await rowsShowStates(), 'the item list shows each console\'s state: ok, warning, critical');
  await page.screenshot({ path: join(shots, 'health-engine-items.png') });
  await checkResultPage(main(), 'the item list');

  await Promise.all([main().waitForNavigation(), frame(page, 'SIDEFRAME').click('a:has-text("ZLK Health Types")')]);
  const legend = await main().innerText('body');
  check(legend.includes('ZLK Health Types') && legend.includes('PING') && legend.includes('HEALTH_STATUS_DOWN'),
    'the legend lists the types and their states');
  await page.screenshot({ path: join(shots, 'health-engine-legend.png') });

  // A ping item of the first console; a click on it runs its action.
  await group.goto(`${base}/GroupOperations/AUTO_POST`);
  await group.fill('input[name=MONITOR_NAME]', 'ping a');
  await group.selectOption('select[name=MONITOR_TYPE]', 'PING');
  await group.fill('input[name=MONITOR_ADDRESS]', agents[0].address);
  await clickAndLoad(group, 'input[value="Add Item"]');
  const pingIcon = '#groupmap .groupitem:has-text("ping a") img';
  check(await until(async () => {
    await group.goto(`${base}/GroupOperations/AUTO_POST`);
    return (await group.getAttribute(pingIcon, 'data-state')) === '0';
  }), 'the ping item is up');
  await group.screenshot({ path: join(shots, 'health-group.png'), fullPage: true });
  const [clicked] = await Promise.all([group.context().waitForEvent('page'), group.click(pingIcon)]);
  await clicked.waitForLoadState('load');
  const output = await clicked.innerText('body');
  check(/3 packets transmitted, 3 received/.test(output.replace(/\u00a0/g, ' ')),
    'a click on the item shows its ping to the console');
  await clicked.screenshot({ path: join(shots, 'health-item-click.png'), fullPage: true });
  await checkResultPage(clicked, 'an item\'s action output');

  // The group saved under a name, loaded back from its file through the
  // upload form, and deleted.
  await group.goto(`${base}/GroupOperations/AUTO_POST`);
  await group.click('text=Save Group');
  await group.fill('input[name=GROUP_NAME]', 'e2e agents');
  await clickAndLoad(group, 'input[value=Save]');
  const groupFile = join(sandbox, 'opt/tarvek/zlk/ZLKGroups/e2e agents');
  check(existsSync(groupFile) && agents.every((a) => readFileSync(groupFile, 'utf8').includes(a.address)),
    'the saved group file holds the three consoles');
  const copy = join(shots, 'health-e2e-agents.group');
  copyFileSync(groupFile, copy);
  await group.goto(`${base}/NewGroup`);
  await group.goto(`${base}/SelectGroup`);
  await group.setInputFiles('input[name=GROUP_FILE]', copy);
  await clickAndLoad(group, 'form[enctype="multipart/form-data"] input[type=submit]');
  const uploaded = await group.$$eval('#groupmap .groupitem', (divs) => divs.map((d) => d.textContent));
  check(agents.every((a) => uploaded.includes(a.name)) && uploaded.includes('ping a'),
    `the uploaded file rebuilds the group (${uploaded.join(', ')})`);
  await checkResultPage(group, 'the uploaded group');
  rmSync(copy, { force: true });
  await group.goto(`${base}/SelectGroup`);
  await group.selectOption('select[name=GROUP_NAME]', 'e2e agents');
  group.once('dialog', (d) => d.accept());
  await clickAndLoad(group, 'input[name=DELETE]');
  check(!existsSync(groupFile), 'the group is deleted');

  // Nagios users: one made and removed through the form, its password
  // stored hashed by htpasswd.
  const users = join(sandbox, 'etc/nagios/htpasswd.users');
  mkdirSync(dirname(users), { recursive: true });
  await group.goto(`${base}/BWHealth/nagiosusers`);
  await group.fill('input[name=USERNAME]', 'e2e-viewer');
  await group.fill('input[name=PASSWORD]', 'Viewer-Secret-7');
  await group.fill('input[name=CPASSWORD]', 'Viewer-Secret-7');
  await clickAndLoad(group, 'input[name=OPERATION1]');
  check((await group.innerText('body')).includes('e2e-viewer was created'), 'the Nagios user is created');
  const line = readFileSync(users, 'utf8');
  check(line.startsWith('e2e-viewer:$') && !line.includes('Viewer-Secret-7'), 'htpasswd keeps only a hash');
  await checkResultPage(group, 'the Nagios user creation result');
  await group.fill('input[name=USERNAME]', 'e2e-viewer');
  await clickAndLoad(group, 'input[name=OPERATION2]');
  check((await group.innerText('body')).includes('e2e-viewer was removed from Nagios') &&
        !readFileSync(users, 'utf8').includes('e2e-viewer:'), 'the Nagios user is removed');
  await group.screenshot({ path: join(shots, 'health-nagios-users.png'), fullPage: true });
  check(page.errors.length === 0, `no script errors (${page.errors.join('; ')})`);

  // A plain user's banner has no Health Monitor button, and the icon links nowhere.
  const user = await loggedInPage(browser, ['zlktest', 'Zelkova-Test-1']);
  const userTop = frame(user, 'TOPFRAME');
  check((await userTop.innerText('#user')).includes('zlktest'), 'zlktest is logged in');
  check(await userTop.locator(monitorButton).count() === 0, 'zlktest has no Health Monitor button');
  check(await userTop.locator('a#health').count() === 0, 'zlktest\'s health icon opens nothing');
  await user.screenshot({ path: join(shots, 'health-user-banner.png') });
} catch (error) {
  failed = true;
  console.error(error.message);
} finally {
  await browser.close();
}
process.exit(failed ? 1 : 0);
