// The Timing sub-tab: connection facts and a waterfall of the phases of the last exchange.
import { escapeHtml } from "../shell/shell.js";
/** @typedef {import("../state/state.js").PageTab} PageTab */
/** @typedef {import("../state/state.js").ResponseData} ResponseData */

const PHASES = [
  ["DNS Lookup", "dns_ms", "#6366F1"],
  ["TCP Connect", "tcp_ms", "#0EA5E9"],
  ["TLS Handshake", "tls_ms", "#8B5CF6"],
  ["Waiting (TTFB)", "ttfb_ms", "#10B981"],
  ["Content Download", "download_ms", "#F59E0B"],
];

const num = (v) => (typeof v === "number" && isFinite(v) ? v : 0);

/**
 * The total the bars are measured against: total_ms, else the duration, else 1; at least 0.01.
 * @param {Object<string, *>} timing
 * @param {{ duration_ms?: number } | null} resp
 */
function timingTotal(timing, resp) {
  const total = num(timing.total_ms) || num(resp && resp.duration_ms) || 1;
  return Math.max(0.01, total);
}

/**
 * Each phase laid end to end: left edge and width in percent of the track (a zero phase has
 * no bar).
 * @param {Object<string, *>} timing
 * @param {number} total
 */
function waterfallBars(timing, total) {
  let start = 0;
  return PHASES.map(([label, key, color]) => {
    const value = num(timing[key]);
    const left = Math.min(98, (start / total) * 100);
    const width = value > 0 ? Math.min(Math.max(1.2, (value / total) * 100), 100 - left) : 0;
    start += value;
    return { label, value, color, left, width };
  });
}

/**
 * "2.00 MB/s" from 1,024 KB/s up, else "0.5 KB/s".
 * @param {number} sizeBytes
 * @param {number} total
 */
function speedText(sizeBytes, total) {
  const kbps = (num(sizeBytes) / 1024) / (total / 1000);
  return kbps >= 1024 ? (kbps / 1024).toFixed(2) + " MB/s" : kbps.toFixed(1) + " KB/s";
}

function stat(label, value, title) {
  return '<div class="wf-stat"><div class="wf-stat-lbl">' + escapeHtml(label) + '</div><div class="wf-stat-val" title="' +
    escapeHtml(title || value) + '">' + escapeHtml(value) + "</div></div>";
}

/**
 * @param {HTMLElement} content
 * @param {PageTab | ResponseData} tab  a tab (its response is shown) or a response
 */
function renderTimingWaterfall(content, tab) {
  const resp = /** @type {ResponseData} */ ("response" in tab && tab.response ? tab.response : tab);
  const timing = (resp && resp.timing) || {};
  const total = timingTotal(timing, resp);
  const remote = timing.remote_addr || "—";
  let html = '<div class="wf-meta-grid">' +
    stat("Protocol", timing.http_version || "HTTP/1.1") +
    stat("Remote Address", remote, remote) +
    stat("Connection", timing.connection_reused ? "Reused Keep-Alive" : "Fresh Handshake") +
    stat("Security / Speed", (timing.tls_secured ? "TLS Secured" : "Plain HTTP") + " • " + speedText(resp && resp.size_bytes, total)) +
    '</div><div class="wf-card">';
  for (const bar of waterfallBars(timing, total)) {
    const fill = bar.width > 0
      ? '<div class="wf-bar" style="left:' + bar.left + "%;width:" + bar.width + "%;background:" + bar.color + '"></div>'
      : "";
    html += '<div class="wf-row"><div class="wf-label"><span class="wf-dot" style="background:' + bar.color + '"></span>' +
      escapeHtml(bar.label) + '</div><div class="wf-track">' + fill + '</div><div class="wf-time">' + bar.value.toFixed(2) + " ms</div></div>";
  }
  const subject = timing.tls_cert_subject ? '<span class="wf-cert">' + escapeHtml(timing.tls_cert_subject) + "</span>" : "<span></span>";
  html += '<div class="wf-row wf-total"><div class="wf-label">Total Duration</div>' + subject +
    '<div class="wf-time">' + total.toFixed(2) + " ms</div></div></div>";
  const box = document.createElement("div");
  box.className = "wf-wrap";
  box.innerHTML = html;
  content.append(box);
}

export { renderTimingWaterfall, waterfallBars, speedText, timingTotal };
