// WebSocket and Server-Sent Events sessions of a tab: starting and stopping them through the
// back end and the poll chain that mirrors the session's frame log (the inspector that draws
// them is in inspector.js).
import { uid } from "../shell/shell.js";
import { activeTab } from "../state/state.js";
import { cloneRequestForBackend } from "../state/url.js";
import * as rpc from "../shell/rpc.js";
import { renderAll } from "../state/tabs.js";
import { hooks } from "../shell/hooks.js";
import { renderRealtimeStreamPane, redrawStreamSoon } from "./inspector.js";
/** @typedef {import("../state/state.js").PageTab} PageTab */

const FIRST_POLL_MS = 70;
const NEXT_POLL_MS = 95;
// A failed poll is tried again after twice the wait of the one before, up to this; from the
// third failure in a row the session shows the error.
const MAX_RETRY_MS = 5000;
const FAILURES_SHOWN = 3;

function newSession(kind) {
  return {
    id: uid(),
    kind,
    connected: true,
    statusLabel: kind === "ws" ? "Connecting WebSocket..." : "Connecting SSE...",
    elapsedMs: 0,
    afterSeq: 0,
    frames: [],
    mergedText: "",
    mergedBytes: 0,  // the back end's length of mergedText, in UTF-8 bytes
    selectedSeq: null,
    wholeSeq: null,  // the frame shown whole ("Show All"), or "assembled" for the merged text
    wholeText: null,  // { key, resp }: that text as the viewer reads it, with its line index
    wholeScroll: 0,
    subView: "frames",
    stopped: false,  // the user stopped it: a poll answered before the stop cannot undo that
    pollFailures: 0,
  };
}

function markStopped(s) {
  s.stopped = true;
  s.connected = false;
  s.statusLabel = "Disconnected";
}

/**
 * Tells the back end to stop the tab's live session (closing the tab or sending an ordinary
 * request from it must not leave the connection running with no control left).
 * @param {PageTab | undefined} tab
 */
function stopLiveSession(tab) {
  const s = tab && tab.streamSession;
  if (!s || !s.connected) return;
  markStopped(s);
  rpc.call("/rpc/stream/stop", { session_id: s.id });
}

/**
 * Connects the tab's live stream (SSE or WebSocket), or disconnects it when it runs.
 * @param {PageTab} [tab]  the shown tab when not given
 */
async function toggleRealtimeSession(tab) {
  tab = tab || activeTab();
  if (!tab) return;
  const current = tab.streamSession;
  if (current && current.connected) {
    markStopped(current);
    await rpc.call("/rpc/stream/stop", { session_id: current.id });
    renderAll();
    return;
  }
  const kind = tab.request.method === "WS" ? "ws" : "sse";
  const session = newSession(kind);
  tab.streamSession = session;
  tab.lastError = null;
  tab.respSubTab = "body";
  if (kind === "ws") tab.reqSubTab = "body";
  renderAll();
  const result = await rpc.call("/rpc/stream/start", { session_id: session.id, kind, request: cloneRequestForBackend(tab) });
  if (tab.streamSession !== session) return;
  const ans = result.data || {};
  if (ans.ok !== true) {
    tab.streamSession = null;
    tab.lastError = ans.error ? String(ans.error)
      : result.kind === "network" ? "Request to the app failed: " + result.error : "Stream failed";
    renderAll();
    return;
  }
  setTimeout(() => pollSession(tab, session.id), FIRST_POLL_MS);
}

/**
 * One poll of the chain; the next one is scheduled only after this answer, so a session never
 * has two polls in flight and answers arrive in order. The page keeps the frames the back end
 * still holds (its newest `total_frames`) and is sent only the new part of the merged text.
 * An answer carries a bounded part of what is new; the chain goes on while the session is
 * connected or answers still bring something, so an ended session's last frames arrive too.
 * @param {PageTab} tab
 * @param {string} id
 */
async function pollSession(tab, id) {
  const session = tab.streamSession;
  if (!session || session.id !== id) return;
  const result = await rpc.call("/rpc/stream/poll", { session_id: id, after_seq: session.afterSeq, merged_text_from: session.mergedBytes });
  if (tab.streamSession !== session) return;
  if (!result.ok) {
    pollFailed(tab, session, result.error);
    return;
  }
  const ans = result.data || {};
  if (ans.exists !== true) return;
  const wasConnected = session.connected;
  const failed = session.pollFailures >= FAILURES_SHOWN;
  session.pollFailures = 0;
  session.connected = !session.stopped && !!ans.connected;
  if (!(session.stopped && ans.connected)) session.statusLabel = String(ans.status_label == null ? "" : ans.status_label);
  else if (failed) session.statusLabel = "Disconnected";
  session.elapsedMs = Number(ans.elapsed_ms) || 0;
  const merged = ans.merged_text ? String(ans.merged_text) : "";
  const mergedPart = typeof ans.merged_text_from === "number";
  if (mergedPart) {
    session.mergedText = ans.merged_text_from === 0 ? merged : session.mergedText + merged;
    session.mergedBytes = Number(ans.merged_text_bytes) || 0;
  } else {
    session.mergedText = merged;
  }
  const fresh = Array.isArray(ans.new_frames) ? ans.new_frames : [];
  for (const f of fresh) {
    session.frames.push(f);
    if (f.seq > session.afterSeq) session.afterSeq = f.seq;
  }
  const held = Number(ans.total_frames);
  if (Number.isFinite(held)) {
    const firstKept = session.frames.findIndex((f) => f.seq > session.afterSeq - held);
    if (firstKept !== 0) session.frames.splice(0, firstKept < 0 ? session.frames.length : firstKept);
  }
  const changed = session.connected !== wasConnected;
  if (fresh.length || changed || failed) redrawStreamSoon(tab, changed || failed, session.kind === "ws" && changed);
  if (ans.connected || fresh.length || (mergedPart && merged)) setTimeout(() => pollSession(tab, id), NEXT_POLL_MS);
}

// A poll that got no answer (the app did not answer, or not with a poll answer) is tried
// again later, so the session does not go quiet while it still shows as connected.
function pollFailed(tab, session, error) {
  session.pollFailures++;
  if (session.pollFailures === FAILURES_SHOWN) {
    session.statusLabel = "Lost contact with the stream: " + error;
    if (activeTab() === tab) hooks.renderResponsePane();
  }
  const wait = Math.min(MAX_RETRY_MS, NEXT_POLL_MS * 2 ** session.pollFailures);
  setTimeout(() => pollSession(tab, session.id), wait);
}

export { toggleRealtimeSession, renderRealtimeStreamPane, stopLiveSession, pollSession };
