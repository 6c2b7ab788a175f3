// Steps shared by the browser tests.

// Clicks and waits for the page it leads to. Reading right after a bare
// click, or waiting for "load" (already reached by the old page), may still
// read the page the click left.
export async function clickAndLoad(page, selector) {
  await Promise.all([page.waitForNavigation(), page.click(selector)]);
}
