(() => {
  if (window.top !== window) return;
  const baseHost = __BASE_HOST__;
  function isSameSite(host) {
    return host === baseHost || host.endsWith("." + baseHost);
  }
  if (!isSameSite(location.hostname)) return;
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0) return;
    if (event.metaKey || event.ctrlKey || event.shiftKey || event.altKey) return;
    const link = event.composedPath().find((node) => node instanceof HTMLAnchorElement);
    if (!link) return;
    if (!link.href || link.hasAttribute("download")) return;
    const target = link.target.toLowerCase();
    if (target && !["_self", "_top", "_parent"].includes(target)) return;
    let url;
    try {
      url = new URL(link.href, location.href);
    } catch {
      return;
    }
    if (url.protocol !== "http:" && url.protocol !== "https:") return;
    if (isSameSite(url.hostname)) return;
    event.preventDefault();
    window.open(url.href, "_blank");
  });
})();