// Joins ui/ into the one page document the same way the build does (cmake/embed_ui.cmake):
// the style sheets joined, the script bundled by esbuild from ui/src/main.js.
"use strict";
const crypto = require("crypto");
const { execFileSync } = require("child_process");
const fs = require("fs");
const path = require("path");

// TARMEL_UI_DIR points at another copy of ui/ (benchmarks compare an earlier revision).
const UI_DIR = process.env.TARMEL_UI_DIR ? path.resolve(process.env.TARMEL_UI_DIR) : path.resolve(__dirname, "../../../ui");

const ESBUILD = process.env.ESBUILD || "esbuild";

// esbuild's bundle of `entry` (relative to `dir`) and everything it imports, as one classic
// script; the build runs it with these arguments from ui/.
function bundle(dir, entry) {
  return execFileSync(ESBUILD, [entry, "--bundle", "--format=esm", "--charset=utf8", "--log-level=warning",
    '--banner:js=(function () {\n"use strict";', "--footer:js=})();"], { cwd: dir, encoding: "utf8", maxBuffer: 64 << 20 });
}

// The page's script; an earlier revision's ui/ (benchmarks) has numbered classic files in js/.
function scriptOf(dir) {
  return fs.existsSync(path.join(dir, "src", "main.js")) ? bundle(dir, "src/main.js") : joinedIn(dir, "js", ".js");
}

function joined(dir, ext) { return joinedIn(UI_DIR, dir, ext); }

function joinedIn(root, dir, ext) {
  const full = path.join(root, dir);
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

// The text of the page's one inline script, whose SHA-256 its Content-Security-Policy names.
function scriptText(page) {
  const open = page.indexOf("<script>");
  const close = page.indexOf("</script");
  if (open < 0 || close < 0 || close !== page.lastIndexOf("</script")) throw new Error("the page must hold one <script> element");
  const text = page.slice(open + "<script>".length, close);
  if (/__SESSION_TOKEN__|<!--|\r/.test(text)) throw new Error("the page's script holds the token placeholder, <!-- or a carriage return");
  return text;
}

function buildPage(token) {
  let page = withVersion(fs.readFileSync(path.join(UI_DIR, "index.html"), "utf8")
    .replace("/*__STYLES__*/", () => joined("css", ".css"))
    .replace("/*__SCRIPTS__*/", () => scriptOf(UI_DIR)));
  // (An earlier revision's page, which benchmarks may build, has no policy to fill in.)
  if (page.includes("__SCRIPT_SHA256__")) {
    const hash = crypto.createHash("sha256").update(scriptText(page), "utf8").digest("base64");
    page = page.split("__SCRIPT_SHA256__").join(hash);
  }
  return token === undefined ? page : page.split("__SESSION_TOKEN__").join(token);
}

module.exports = { buildPage, scriptText, bundle, joinedIn, UI_DIR };
