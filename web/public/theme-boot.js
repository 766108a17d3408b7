// Stamps the saved look on the document before the first paint, so a
// household that chose Light or Dark never sees the navy default flash.
// Kept as a file of its own: the page's policy runs no inline scripts.
// SCHEMES must hold the same entries as src/lib/theme.ts.
(function () {
  var SCHEMES = {
    tovrin: "dark",
    light: "light",
    dark: "dark",
    dusk: "dark",
    hearth: "dark",
    orchard: "dark",
    blossom: "light",
    morning: "light"
  };
  var root = document.documentElement;
  try {
    var value = window.localStorage.getItem("tovrin-theme");
    if (value === "system") {
      var dark = false;
      try {
        dark = window.matchMedia("(prefers-color-scheme: dark)").matches;
      } catch (e) {
        dark = false;
      }
      value = dark ? "dark" : "light";
    }
    if (value && Object.prototype.hasOwnProperty.call(SCHEMES, value)) {
      root.setAttribute("data-theme", value);
      root.setAttribute("data-scheme", SCHEMES[value]);
    }
  } catch (e) {
    // storage unavailable: the first paint is the default look
  }
  try {
    if (window.__TOVRIN_INTERNALS__) root.setAttribute("data-native", "");
  } catch (e) {
    // leave the document as it is
  }
})();
