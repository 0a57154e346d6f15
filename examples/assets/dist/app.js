// A client-side router in a few lines: every route is served the same index.html by the
// server, and this script picks the view from the address bar.

const view = document.getElementById("view");

const routes = {
  "/": () => `
    <h1>Home</h1>
    <p>This page was loaded from <code>index.html</code>, whatever path you asked for.
       Follow the links: the address changes, the page does not reload.</p>
    <p>Reload on any of them and the server answers with the same page again.</p>`,

  "/app/settings": () => `
    <h1>Settings</h1>
    <label><input type="checkbox" id="dark"> Dark theme</label>
    <p>Kept in this browser only.</p>`,

  "/about": () => `
    <h1>About</h1>
    <p>A single-page application needs one thing from its server: the files it was built
       into, and its index page for every other path.</p>`,
};

const notFound = (path) => `
  <h1>No such page</h1>
  <p>The application has no view for <code>${escapeHtml(path)}</code>.</p>`;

function escapeHtml(text) {
  const span = document.createElement("span");
  span.textContent = text;
  return span.innerHTML;
}

function applyTheme() {
  document.documentElement.dataset.theme = localStorage.getItem("theme") ?? "light";
}

function render() {
  const path = location.pathname;
  const page = routes[path];
  view.innerHTML = page ? page() : notFound(path);
  for (const link of document.querySelectorAll("a[data-route]")) {
    if (link.getAttribute("href") === path) link.setAttribute("aria-current", "page");
    else link.removeAttribute("aria-current");
  }
  const dark = document.getElementById("dark");
  if (dark) {
    dark.checked = document.documentElement.dataset.theme === "dark";
    dark.addEventListener("change", () => {
      localStorage.setItem("theme", dark.checked ? "dark" : "light");
      applyTheme();
    });
  }
}

document.addEventListener("click", (event) => {
  const link = event.target.closest("a[data-route]");
  if (!link || event.metaKey || event.ctrlKey || event.shiftKey || event.button !== 0) return;
  event.preventDefault();
  if (link.getAttribute("href") !== location.pathname) {
    history.pushState(null, "", link.getAttribute("href"));
  }
  render();
});

window.addEventListener("popstate", render);

applyTheme();
render();
