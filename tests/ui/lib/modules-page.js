// A test page holding some of the page's modules: esbuild bundles a small entry that imports
// them from a copy of ui/src (where a test may replace a module's text) and puts them on
// window as `tarmelDebug.<name>`, the way the served page does, and every export by its name.
"use strict";
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { bundle } = require("./build-page");
const { exposePageModules } = require("./harness");

const SRC = path.resolve(__dirname, "..", "..", "..", "ui", "src");

// `modules`: debug name → file under ui/src; `replace`: file under ui/src → function(text)
// giving the text the copy holds instead.
function modulesScript(modules, replace = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "tarmel-modules-"));
  try {
    fs.cpSync(SRC, dir, { recursive: true });
    for (const [file, edit] of Object.entries(replace)) {
      const full = path.join(dir, file);
      fs.writeFileSync(full, edit(fs.readFileSync(full, "utf8")));
    }
    const entry = Object.entries(modules).map(([name, file]) => `import * as ${name} from "./${file}";`).join("\n") +
      `\nwindow.tarmelDebug = { ${Object.keys(modules).join(", ")} };\n(${exposePageModules.toString()})();\n`;
    fs.writeFileSync(path.join(dir, "test-entry.js"), entry);
    return bundle(dir, "test-entry.js");
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// A document around the bundle: the session token's meta element, `body` markup, the script.
function modulesDocument(modules, { replace, body = "", head = "" } = {}) {
  return "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><meta name=\"tarmel-session\" content=\"modules-test\">" +
    head + "</head><body>" + body + "<script>" + modulesScript(modules, replace) + "</script></body></html>";
}

module.exports = { modulesScript, modulesDocument };
