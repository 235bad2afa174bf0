// Page code for the tests of what ends with a tab, used in Chromium (by evaluate) and in the
// window (as text of its check script). It calls the page's functions by name (the harness's
// exposePageModules puts them on window) and holds no outside names.
"use strict";

// A stream session started and ended in one task of the page, each way its owner ends it:
// Disconnect, closing its tab, or an import that takes the only tab. Each gives the
// session's id, and remembers the ids of sessions whose tab is gone in window.goneIds. The
// stream is started from the only tab, unchanged and without an answer (as an import may
// take it).
const SESSION_ENDS = {
  disconnect: (method, url) => {
    const tab = activeTab();
    Object.assign(tab.request, { method, url });
    toggleRealtimeSession(tab);
    const id = tab.streamSession.id;
    toggleRealtimeSession(tab);
    return id;
  },
  close: (method, url) => {
    addNewTab();
    const tab = activeTab();
    Object.assign(tab.request, { method, url });
    toggleRealtimeSession(tab);
    const id = tab.streamSession.id;
    closeTab(state.activeTabIdx);
    window.goneIds.add(id);
    return id;
  },
  replace: (method, url) => {
    const tab = state.tabs[0];
    Object.assign(tab.request, { method, url });
    setSavedForm(tab, requestForm(tab));
    toggleRealtimeSession(tab);
    const id = tab.streamSession.id;
    openImportedRequest(Object.assign(JSON.parse(JSON.stringify(tab.request)), { id: crypto.randomUUID(), method: "GET" }), null);
    window.goneIds.add(id);
    return id;
  },
};

// Counts the page's polls for sessions whose tab is gone (window.latePolls) and its stream
// starts that were answered (window.startsAnswered).
function watchStreamCalls() {
  window.goneIds = new Set();
  window.latePolls = [];
  window.startsAnswered = 0;
  const pageFetch = window.fetch;
  window.fetch = (url, init) => {
    const route = String(url);
    if (route.endsWith("/rpc/stream/poll")) {
      const id = JSON.parse(String(init.body)).session_id;
      if (window.goneIds.has(id)) window.latePolls.push(id);
    }
    const answered = pageFetch(url, init);
    const counted = () => { window.startsAnswered++; };
    if (route.endsWith("/rpc/stream/start")) answered.then(counted, counted);
    return answered;
  };
}

// Large bodies are read by a worker the page makes: while window.closeAtFirstBytes is set, the
// tab that made it closes as the body's first message reaches the page. window.bodyReaders
// counts the workers made.
function closeTabsAtFirstBytes() {
  const PageWorker = window.Worker;
  window.bodyReaders = 0;
  window.closeAtFirstBytes = true;
  window.Worker = function (...args) {
    const worker = new PageWorker(...args);
    window.bodyReaders++;
    const tab = activeTab();
    worker.addEventListener("message", (e) => {
      if (window.closeAtFirstBytes && e.data.bytes && !tab.closed) closeTab(state.tabs.indexOf(tab));
    });
    return worker;
  };
}

module.exports = { SESSION_ENDS, watchStreamCalls, closeTabsAtFirstBytes };
