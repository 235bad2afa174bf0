// Code the page did not bring, put into it the ways an injection could: an inline script, a
// script from a data: address, a handler attribute in markup and a timer given as text. Each
// pushes to window.policyRan if it runs. Used in the page (Chromium's evaluate, or as text in
// the window's check script), so it holds no outside names.
"use strict";

function injectForeignCode() {
  window.policyRan = [];
  const inline = document.createElement("script");
  inline.textContent = "window.policyRan.push('inline')";
  document.body.append(inline);
  const fromData = document.createElement("script");
  fromData.src = "data:text/javascript,window.policyRan.push('data')";
  document.body.append(fromData);
  const markup = document.createElement("div");
  markup.innerHTML = "<img src=\"data:,\" onerror=\"window.policyRan.push('handler')\">";
  document.body.append(markup);
  setTimeout("window.policyRan.push('timer')", 0);
}

module.exports = { injectForeignCode };
