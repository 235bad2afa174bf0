// Interim page: asks the back end for its state and shows what came back.
(function () {
  const status = document.getElementById("boot-status");
  const out = document.getElementById("boot-data");
  fetch("/rpc/bootstrap", { headers: { "X-Quellon-Token": SESSION_TOKEN } })
    .then((r) => r.text().then((t) => ({ ok: r.ok, status: r.status, text: t })))
    .then(({ ok, status: code, text }) => {
      status.textContent = ok ? "Tarmel back end is up." : "Bootstrap failed: HTTP " + code;
      out.textContent = text;
    })
    .catch((e) => { status.textContent = "Bootstrap failed: " + e; });
})();
