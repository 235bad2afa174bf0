// Start-up runs once every script above has defined its functions.
init();
