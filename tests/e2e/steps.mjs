// Steps shared by the browser tests.
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

// Logs page in through the console's login form as user; back at the frame
// set once the login is taken.
export async function logIn(page, user, password) {
  const base = process.env.LANTERN_E2E_URL;
  await page.goto(`${base}/_LOGIN_SERVER_`);
  await page.fill('input[name=usr]', user);
  await page.fill('input[name=pwd]', password);
  await Promise.all([page.waitForURL(`${base}/`), page.click('input[name=Login]')]);
}

// Clicks and waits for the page it leads to. Reading right after a bare
// click, or waiting for "load" (already reached by the old page), may still
// read the page the click left.
// A page slowed on purpose may pass its own time-out in milliseconds.
export async function clickAndLoad(page, selector, timeout = undefined) {
  await Promise.all([page.waitForNavigation(timeout === undefined ? {} : { timeout }), page.click(selector)]);
}

// axe-core over the page as it stands, WCAG 2.0/2.1 A and AA rules. Returns
// the violations as { id, impact, targets }.

const axePath = join(dirname(fileURLToPath(import.meta.url)), 'node_modules/axe-core/axe.min.js');
export const impacts = ['minor', 'moderate', 'serious', 'critical'];

export async function axeViolations(page) {
  for (let attempt = 0; ; ++attempt) {
    try {
      await page.addScriptTag({ path: axePath });
      return await page.evaluate(() => axe.run(document, {
        runOnly: { type: 'tag', values: ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa'] },
      }).then((r) => r.violations.map((v) => ({
        id: v.id, impact: v.impact, targets: v.nodes.map((n) => n.target.join(' ')),
      }))));
    } catch (error) {
      // A page that reloads itself may do so under the check: once more.
      if (attempt > 0) throw error;
      await page.waitForLoadState('load');
    }
  }
}

// Elements per impact of a list of violations.
export function impactCounts(violations) {
  const counts = Object.fromEntries(impacts.map((i) => [i, 0]));
  for (const v of violations) counts[v.impact] += v.targets.length;
  return counts;
}

// The page an action led to (a result, a confirmation, an error) checked like
// every other page: prints its counts and throws on a serious or critical
// violation, naming the rule and the elements.
export async function checkResultPage(page, what) {
  const violations = await axeViolations(page);
  const counts = impactCounts(violations);
  console.log(`axe: ${what}: ${impacts.map((i) => `${counts[i]} ${i}`).join(', ')}`);
  const bad = violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
  if (bad.length)
    throw new Error(`FAILED: ${what} has serious or critical violations: ` +
                    bad.map((v) => `${v.impact} ${v.id}: ${v.targets.join(' | ')}`).join('; '));
}
