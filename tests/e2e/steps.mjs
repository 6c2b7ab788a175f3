// Steps shared by the browser tests.

// Clicks and waits for the page it leads to. Reading right after a bare
// click, or waiting for "load" (already reached by the old page), may still
// read the page the click left.
// A page slowed on purpose may pass its own time-out in milliseconds.
export async function clickAndLoad(page, selector, timeout = undefined) {
  await Promise.all([page.waitForNavigation(timeout === undefined ? {} : { timeout }), page.click(selector)]);
}
