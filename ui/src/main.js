// Start-up: connects the upward calls (shell/hooks.js), puts the page's one debug handle on
// window, keeps waiting saves from being lost when the page goes away and runs the events
// module's start-up. The build bundles this file and everything it
// imports into the page's one script.
import { connectHooks } from "./shell/hooks.js";
import * as shell from "./shell/shell.js";
import * as dialogs from "./dialogs/dialog.js";
import * as state from "./state/state.js";
import * as request from "./state/request.js";
import * as url from "./state/url.js";
import * as rpc from "./shell/rpc.js";
import * as jsonText from "./tools/json-text.js";
import * as jsonStream from "./tools/json-stream.js";
import * as clipboard from "./tools/clipboard.js";
import * as localFiles from "./tools/local-files.js";
import * as tabs from "./state/tabs.js";
import * as menus from "./shell/menus.js";
import * as sidebarOps from "./sidebar/ops.js";
import * as sidebar from "./sidebar/sidebar.js";
import * as sidebarDnd from "./sidebar/drag-and-drop.js";
import * as editorLines from "./editor/lines.js";
import * as editor from "./editor/editor.js";
import * as grids from "./composer/grids.js";
import * as composerBody from "./composer/body.js";
import * as capture from "./composer/capture.js";
import * as composer from "./composer/composer.js";
import * as codegenDialog from "./dialogs/codegen.js";
import * as curlImport from "./dialogs/curl-import.js";
import * as importDialog from "./dialogs/import.js";
import * as update from "./dialogs/update.js";
import * as envDialog from "./dialogs/environments.js";
import * as saveDialog from "./dialogs/save.js";
import * as filterQuery from "./response/filter-query.js";
import * as responseCache from "./response/cache.js";
import * as bodyLoader from "./response/body-loader.js";
import * as viewKit from "./response/views/kit.js";
import * as jsonTree from "./response/views/json-tree.js";
import * as codeLines from "./response/views/code-lines.js";
import * as codeViewer from "./response/views/code-viewer.js";
import * as table from "./response/views/table.js";
import * as graph from "./response/views/graph.js";
import * as responsePane from "./response/pane.js";
import * as timing from "./response/timing.js";
import * as streams from "./streams/streams.js";
import * as streamInspector from "./streams/inspector.js";
import * as frameText from "./streams/frame-text.js";
import * as diff from "./response/diff.js";
import * as palette from "./dialogs/palette.js";
import * as events from "./events.js";
import * as pageLeave from "./page-leave.js";

connectHooks({
  collectionsTaken: tabs.followCollections,
  renderSidebar: sidebar.renderSidebar,
  renderUrlSection: composer.renderUrlSection,
  renderRequestPane: composer.renderRequestPane,
  updateTabCounters: composer.updateTabCounters,
  renderResponsePane: responsePane.renderResponsePane,
  openEnvModal: envDialog.openEnvModal,
  toggleRealtimeSession: streams.toggleRealtimeSession,
  stopLiveSession: streams.stopLiveSession,
});

// The only name the page puts on window: every module by name, for the console and the page
// tests (`tarmelDebug.tabs.isWorkspaceReady()`).
Object.defineProperty(window, "tarmelDebug", {
  value: Object.freeze({
    shell, dialogs, state, request, url, rpc, jsonText, jsonStream, clipboard, localFiles, tabs,
    menus, sidebarOps, sidebar, sidebarDnd, editorLines, editor, grids, composerBody, capture,
    composer, codegenDialog, curlImport, importDialog, update, envDialog, saveDialog,
    filterQuery, responseCache, bodyLoader, viewKit, jsonTree, codeLines, codeViewer, table,
    graph, responsePane, timing, streams, streamInspector, frameText, diff, palette, events, pageLeave,
  }),
});

pageLeave.watchPageLeaving();
events.init();
