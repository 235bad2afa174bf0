// Checker for the page's script (ui/src): ES modules that esbuild bundles into the page's one
// classic script. A name that is not declared, a variable that is never used, an import cycle
// between the modules or a write to a `state` field outside its owner fails the check.
// Run: npx eslint ui/src (also a CTest test, lint_ui).
import globals from "globals";
import importX from "eslint-plugin-import-x";

// Owners of the fields of `state` (declared in ui/src/state/state.js): only these files assign them.
const STATE_OWNERS = {
  "ui/src/state/state.js": ["collections", "environments", "history", "activeEnvId"],
  "ui/src/state/tabs.js": ["tabs", "activeTabIdx"],
  "ui/src/sidebar/ops.js": ["collapsedCols", "folderOpenState"],
  "ui/src/sidebar/sidebar.js": ["sidebarVisible", "sidebarMode", "sidebarFilter"],
  "ui/src/sidebar/drag-and-drop.js": ["justFinishedDrag"],
  "ui/src/dialogs/codegen.js": ["codegenLang", "codegenResolveVars", "codegenTargetReq"],
  "ui/src/dialogs/update.js": ["updateInfo", "updateHost", "updateChecking", "updateError", "updateInstalling", "updateResultMsg"],
  "ui/src/dialogs/environments.js": ["editingEnvId"],
  "ui/src/events.js": ["appVersion"],
};

// Assigning state.<field> (or an entry of it) outside the allowed fields is an error.
function stateWrites(allowed) {
  const not = allowed.length ? `:not([property.name=/^(${allowed.join("|")})$/])` : "";
  const message = "state fields are written only by their owner (see ui/src/state/state.js)";
  return ["error",
    { selector: `AssignmentExpression > MemberExpression.left[object.name='state']${not}`, message },
    { selector: `AssignmentExpression > MemberExpression.left > MemberExpression.object[object.name='state']${not}`, message },
    { selector: `UpdateExpression > MemberExpression.argument[object.name='state']${not}`, message },
  ];
}

export default [
  {
    files: ["ui/src/**/*.js"],
    plugins: { "import-x": importX },
    languageOptions: {
      ecmaVersion: 2023,
      sourceType: "module",
      globals: { ...globals.browser },
    },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    rules: {
      "no-undef": "error",
      "no-unused-vars": ["error", { args: "after-used", caughtErrors: "none" }],
      "no-redeclare": "error",
      "no-shadow-restricted-names": "error",
      "no-restricted-syntax": stateWrites([]),
      // Imports run one way: a module never reaches, directly or through others, one that
      // imports it (an upward call goes through shell/hooks.js).
      "import-x/no-cycle": ["error", { ignoreExternal: true }],
      "import-x/named": "error",
      "import-x/no-unresolved": "error",
      "import-x/extensions": ["error", "ignorePackages"],
    },
  },
  ...Object.entries(STATE_OWNERS).map(([file, fields]) => ({
    files: [file],
    rules: { "no-restricted-syntax": stateWrites(fields) },
  })),
];
