// Joins ui/ into the one page document the same way the build does (cmake/embed_ui.cmake).
"use strict";
const fs = require("fs");
const path = require("path");

// TARMEL_UI_DIR points at another copy of ui/ (benchmarks compare an earlier revision).
const UI_DIR = process.env.TARMEL_UI_DIR ? path.resolve(process.env.TARMEL_UI_DIR) : path.resolve(__dirname, "../../../ui");

function joined(dir, ext) {
  const full = path.join(UI_DIR, dir);
  return fs.readdirSync(full).filter((f) => f.endsWith(ext)).sort()
    .map((f) => fs.readFileSync(path.join(full, f), "utf8") + "\n").join("");
}

// The project version, as the build puts it in place of __APP_VERSION__.
function appVersion() {
  const cmake = fs.readFileSync(path.join(UI_DIR, "..", "CMakeLists.txt"), "utf8");
  const m = /project\(\s*tarmel\s+VERSION\s+([0-9.]+)/.exec(cmake);
  if (!m) throw new Error("no project version in CMakeLists.txt");
  return m[1];
}

function withVersion(text) {
  return text.split("__APP_VERSION__").join(appVersion());
}

function buildPage(token) {
  const page = withVersion(fs.readFileSync(path.join(UI_DIR, "index.html"), "utf8")
    .replace("/*__STYLES__*/", () => joined("css", ".css"))
    .replace("/*__SCRIPTS__*/", () => joined("js", ".js")));
  return token === undefined ? page : page.split("__SESSION_TOKEN__").join(token);
}

function pageScript() {
  return withVersion(joined("js", ".js"));
}

module.exports = { buildPage, pageScript, UI_DIR };
