// The session token. The server writes it into the page's <meta name="tarmel-session">, so the
// script's text, whose hash the page's Content-Security-Policy names, is the same in every run.

/** @type {string} sent with every back-end call */
const SESSION_TOKEN = /** @type {HTMLMetaElement} */ (document.querySelector('meta[name="tarmel-session"]')).content;

export { SESSION_TOKEN };
