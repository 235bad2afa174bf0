// Start-up runs once every module above is defined.
Tarmel.define("start", ["events"], (events) => {
  "use strict";

  events.init();
  return {};
});
