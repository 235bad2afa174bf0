// The application object `Tarmel`: how the page's script is put together.
//
// The page is one HTML document with one classic <script>; the build joins ui/js/*.js into it
// in file-name order. Every file is one module and puts nothing on `window`:
//
//   Tarmel.define("name", ["dep1", "dep2"], (dep1, dep2) => {
//     "use strict";
//     const { something } = dep1;          // what this module uses, by name
//     function helper() { ... }            // private
//     function render() { ... }
//     return { render };                    // what it offers (the only public part)
//   });
//
// - A module may use only modules defined in earlier files: define() refuses a dependency that
//   is not defined yet, so there is no cycle and the file numbers are the layers:
//   05 this object · 10-18 shell, dialog focus, state, request rows, URL, RPC client ·
//   20-22 JSON text and clipboard · 30-59 tabs, sidebar, editor, composer, dialogs ·
//   60-89 response views, palette · 90 events · 99 start.
// - A lower module that must call a higher one (a render of another region, a dialog) goes
//   through a late slot of the shell: `const renderSidebar = shell.late("renderSidebar")`; the
//   module that holds the function fills it with `shell.provide("renderSidebar", fn)`. Every
//   slot name is declared once in 10-shell.js, so a misspelt name fails at start-up.
// - A feature that is not built yet is a declared slot of kind "button" or "pane": until a
//   module provides it, pressing its button shows the toast "<Feature> is not available yet"
//   (a pane shows the same text). To build one, write its module and call
//   `shell.provide("openImportModal", openImportModal)` in it; nothing else changes.
// - Back-end calls go through `rpc.call(path, body)` (18-rpc.js), which always resolves to
//   one result shape { ok, data, error, kind }; `rpc.report(result, context)` is the one place
//   that shows a failure to the user.
// - `state` (12-state.js) declares every field with its owner; only the owner writes it.
//
// Tests and the console reach a module as `Tarmel.modules.<name>`.
/* exported Tarmel */
const Tarmel = (() => {
  "use strict";

  const modules = Object.create(null);

  function define(name, deps, factory) {
    if (name in modules) throw new Error("page module defined twice: " + name);
    const args = deps.map((dep) => {
      if (!(dep in modules)) throw new Error("page module " + name + " uses " + dep + ", which is not defined before it");
      return modules[dep];
    });
    const exported = factory(...args);
    Object.defineProperty(modules, name, { value: Object.freeze(exported || {}), enumerable: true });
  }

  return Object.freeze({ define, modules });
})();
