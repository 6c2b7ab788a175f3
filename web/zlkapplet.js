/*
 * Zelkova console: ZLKStartApplet(name, paramName, paramValue, ...).
 *
 * Pages used to start Java applets through this call. Browsers no longer run
 * applets, so it leaves a notice naming the applet where the applet would have
 * been. The name arrives from the page and is only ever set as text.
 */
function ZLKStartApplet(name) {
  "use strict";
  var appletName = name === undefined || name === null ? "" : String(name);

  var box = document.createElement("div");
  box.className = "applet-missing";
  box.setAttribute("role", "note");

  var title = document.createElement("strong");
  title.textContent = "Applet not available";
  box.appendChild(title);

  var text = document.createElement("span");
  text.textContent = "The applet \u201C" + appletName + "\u201D cannot run in this browser.";
  box.appendChild(text);

  // Called from an inline script: stand right after it. Called later (from an
  // event handler), or before the body exists: go to the end of the body.
  var script = document.currentScript;
  if (script && script.parentNode && document.body && document.body.contains(script)) {
    script.parentNode.insertBefore(box, script.nextSibling);
  } else if (document.body) {
    document.body.appendChild(box);
  } else {
    document.addEventListener("DOMContentLoaded", function () {
      document.body.appendChild(box);
    });
  }
  return box;
}
