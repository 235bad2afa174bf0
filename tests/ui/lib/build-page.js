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

function buildPage(token) {
  const page = fs.readFileSync(path.join(UI_DIR, "index.html"), "utf8")
    .replace("/*__STYLES__*/", () => joined("css", ".css"))
    .replace("/*__SCRIPTS__*/", () => joined("js", ".js"));
  return token === undefined ? page : page.split("__SESSION_TOKEN__").join(token);
}

function pageScript() {
  return joined("js", ".js");
}

module.exports = { buildPage, pageScript, UI_DIR };
