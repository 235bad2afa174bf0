// Checker for the page's script (ui/js): every file is a classic script joined into one page,
// so a name that is not declared, a top-level name that leaks onto `window`, or a variable that
// is never used fails the check. Run: npx eslint ui/js (also a CTest test, lint_ui).
import globals from "globals";

// Owners of the fields of `state` (declared in ui/js/12-state.js): only these files assign them.
const STATE_OWNERS = {
  "ui/js/12-state.js": ["collections", "environments", "history", "activeEnvId"],
  "ui/js/30-tabs.js": ["tabs", "activeTabIdx"],
  "ui/js/34-sidebar-ops.js": ["collapsedCols", "folderOpenState"],
  "ui/js/36-sidebar.js": ["sidebarVisible", "sidebarMode", "sidebarFilter"],
  "ui/js/37-sidebar-dnd.js": ["justFinishedDrag"],
  "ui/js/57-codegen-dialog.js": ["codegenLang", "codegenResolveVars", "codegenTargetReq"],
  "ui/js/57-update.js": ["updateInfo", "updateHost", "updateChecking", "updateError", "updateInstalling", "updateResultMsg"],
  "ui/js/58-env-dialog.js": ["editingEnvId"],
  "ui/js/90-events.js": ["appVersion"],
};

// Assigning state.<field> (or an entry of it) outside the allowed fields is an error.
function stateWrites(allowed) {
  const not = allowed.length ? `:not([property.name=/^(${allowed.join("|")})$/])` : "";
  const message = "state fields are written only by their owner (see ui/js/12-state.js)";
  return ["error",
    { selector: `AssignmentExpression > MemberExpression.left[object.name='state']${not}`, message },
    { selector: `AssignmentExpression > MemberExpression.left > MemberExpression.object[object.name='state']${not}`, message },
    { selector: `UpdateExpression > MemberExpression.argument[object.name='state']${not}`, message },
  ];
}

export default [
  {
    files: ["ui/js/**/*.js"],
    languageOptions: {
      ecmaVersion: 2023,
      sourceType: "script",
      globals: {
        ...globals.browser,
        // The session token the server writes into the page, and the application object.
        SESSION_TOKEN: "readonly",
        Tarmel: "readonly",
      },
    },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    rules: {
      "no-undef": "error",
      "no-implicit-globals": ["error", { lexicalBindings: false }],
      "no-unused-vars": ["error", { args: "after-used", caughtErrors: "none" }],
      "no-redeclare": "error",
      "no-shadow-restricted-names": "error",
      "no-restricted-syntax": stateWrites([]),
    },
  },
  ...Object.entries(STATE_OWNERS).map(([file, fields]) => ({
    files: [file],
    rules: { "no-restricted-syntax": stateWrites(fields) },
  })),
  {
    // The file that declares the application object.
    files: ["ui/js/05-app.js"],
    languageOptions: { globals: { Tarmel: "off" } },
  },
];
