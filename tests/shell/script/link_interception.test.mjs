// The link-interception script in a real browser engine. Debian's Chromium
// loads pages from a loopback server under several host names (every name
// resolves to 127.0.0.1) and runs the script as the program installs it: the
// bytes come from the program's own code, added at the start of every
// document. Chromium runs such scripts in frames too, so the frame cases show
// that the script itself leaves frames alone, beyond the program's
// main-frame-only installation.
//
// A small test script beside it records, through a binding to this process,
// every call of window.open and, for every click that reaches the window,
// whether it was cancelled. Its listener is added after the script's, so it
// sees what the script did.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import http from 'node:http';
import { after, before, describe, test } from 'node:test';

import { chromium } from 'playwright-core';

const BASE_HOST = 'vaelt.test';
const TENANT = 'acme.vaelt.test';
const FOREIGN = 'foreign.test';
const LOOKALIKE = 'evilvaelt.test';

const CHROMIUM_FLAGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--host-resolver-rules=MAP * 127.0.0.1',
];

const RECORDER = `(() => {
  const report = (...args) => window.__vaeltTestReport(...args);
  const open = window.open;
  window.open = function (...args) {
    report('open', args.map(String));
    return open.apply(this, args);
  };
  for (const type of ['click', 'auxclick']) {
    window.addEventListener(type, (event) => report(type, { prevented: event.defaultPrevented }));
  }
})();`;

// A transparent 100 by 20 image for the image map.
const MAP_IMAGE =
  'data:image/svg+xml,' +
  encodeURIComponent('<svg xmlns="http://www.w3.org/2000/svg" width="100" height="20"/>');

let port;
let otherPort;
const servers = [];
let browser;
let installedScript;

const at = (host, path, scheme = 'http', p = port) => `${scheme}://${host}:${p}${path}`;

function linksPage() {
  const foreign = at(FOREIGN, '/landing/plain');
  return `<!doctype html>
<meta charset="utf-8"><title>links</title>
<style>a, svg, img { display: block; margin: 2px; }</style>
<a id="foreign" href="${at(FOREIGN, '/landing/a?q=1#frag')}">foreign</a>
<a id="foreign-https" href="https://foreign.test/landing/b">foreign over https</a>
<a id="normalised" href="HTTPS://Foreign.TEST:443/x/../landing/c">written loosely</a>
<a id="protocol-relative" href="//${FOREIGN}:${port}/landing/d">protocol-relative</a>
<a id="lookalike" href="${at(LOOKALIKE, '/landing/e')}">ends in the base host</a>
<a id="self" target="_self" href="${foreign}">_self</a>
<a id="top" target="_TOP" href="${foreign}">_TOP</a>
<a id="parent" target="_Parent" href="${foreign}">_Parent</a>
<a id="blank" target="_blank" href="${foreign}">_blank</a>
<a id="named" target="sidebar" href="${foreign}">named target</a>
<a id="nested" href="${foreign}"><img alt="" src="${MAP_IMAGE}"><span id="nested-span">nested</span></a>
<div id="shadow-host"></div>
<a id="base-host" href="${at(BASE_HOST, '/landing/f')}">base host</a>
<a id="other-tenant" href="${at('other.vaelt.test', '/landing/g', 'http', otherPort)}">tenant, other port</a>
<a id="tenant-https" href="https://${TENANT}:8443/landing/h">tenant over https</a>
<a id="upper-case-tenant" href="http://OTHER.VAELT.TEST:${port}/landing/i">upper-case tenant</a>
<a id="relative" href="landing/j">relative</a>
<a id="cancelled" href="${foreign}">cancelled by the page</a>
<a id="download-empty" download href="${foreign}">download</a>
<a id="download-named" download="notes.txt" href="${foreign}">download as</a>
<a id="no-href">no href</a>
<a id="mailto" href="mailto:someone@foreign.test">mailto</a>
<a id="javascript" href="javascript:void(0)">javascript</a>
<a id="unparsable" href="http://[oops/">unparsable</a>
<svg width="100" height="20"><a id="svg-link" href="${foreign}"><text x="0" y="15">svg link</text></a></svg>
<img id="map-image" alt="" src="${MAP_IMAGE}" usemap="#map">
<map name="map"><area shape="rect" coords="0,0,100,20" href="${foreign}"></map>
<script>
  document.getElementById('cancelled').addEventListener('click', (event) => event.preventDefault());
  document.getElementById('shadow-host').attachShadow({ mode: 'open' }).innerHTML =
    '<a href="${foreign}"><span id="in-shadow">in a shadow root</span></a>';
</script>`;
}

function serve(request, response) {
  const path = new URL(request.url, 'http://unused').pathname;
  let body;
  if (path === '/links') {
    body = linksPage();
  } else if (path === '/framed') {
    body = '<!doctype html><title>framed</title><iframe src="/links" width="800" height="900"></iframe>';
  } else if (path === '/based') {
    body = `<!doctype html><title>based</title><base href="${at(FOREIGN, '/docs/')}">
<a id="relative" href="guide.html#top">relative to a foreign base</a>`;
  } else if (path.startsWith('/landing/')) {
    body = '<!doctype html><title>landing</title><p>landed</p>';
  } else {
    response.writeHead(404).end();
    return;
  }
  response.writeHead(200, { 'content-type': 'text/html; charset=utf-8' }).end(body);
}

async function listen() {
  const server = http.createServer(serve);
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  servers.push(server);
  return server.address().port;
}

before(async () => {
  const tool = process.env.VAELT_PAGE_SCRIPT_TOOL;
  assert.ok(tool, 'VAELT_PAGE_SCRIPT_TOOL names the program that prints the installed script');
  installedScript = execFileSync(tool, [BASE_HOST], { encoding: 'utf8' });
  port = await listen();
  otherPort = await listen();
  // Playwright gives the browser a fresh profile folder of its own and
  // removes it on close.
  browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: CHROMIUM_FLAGS,
  });
});

after(async () => {
  await browser?.close();
  await Promise.all(servers.map((server) => new Promise((resolve) => server.close(resolve))));
});

// A fresh browser context with one page on `url`. The script (unless left
// out) and then the recorder are added through the browser's own protocol,
// which runs each text as a plain script at the start of every document, as
// the program's engine does; the automation library's init scripts would wrap
// them in a function of their own and hide a leaked global.
async function openPage(url, { withScript = true } = {}) {
  const context = await browser.newContext();
  const records = [];
  await context.exposeBinding('__vaeltTestReport', ({ frame }, kind, data) => {
    records.push({ frame, kind, data });
  });
  const page = await context.newPage();
  const session = await context.newCDPSession(page);
  await session.send('Page.enable');
  for (const source of withScript ? [installedScript, RECORDER] : [RECORDER]) {
    await session.send('Page.addScriptToEvaluateOnNewDocument', { source });
  }
  await page.goto(url);
  return { context, page, records };
}

// Runs `body` on a page opened as above and closes its context afterwards.
async function onPage(url, body, options) {
  const env = await openPage(url, options);
  try {
    return await body(env);
  } finally {
    await env.context.close();
  }
}

async function until(condition, what) {
  const deadline = Date.now() + 5000;
  while (!condition()) {
    if (Date.now() > deadline) assert.fail(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 10));
  }
}

// Performs `act`, waits until the click (or, for other buttons, the auxclick)
// has reached the window, and tells what the script made of it.
async function outcome(env, act) {
  const from = env.records.length;
  await act(env.page);
  const fresh = () => env.records.slice(from);
  await until(() => fresh().some((r) => r.kind === 'click' || r.kind === 'auxclick'), 'the click');
  const clicks = fresh().filter((r) => r.kind === 'click' || r.kind === 'auxclick');
  return {
    opened: fresh()
      .filter((r) => r.kind === 'open')
      .map((r) => r.data),
    prevented: clicks.some((r) => r.data.prevented),
    frames: [...new Set(clicks.map((r) => r.frame))],
  };
}

const click = (selector, options) => (page) => page.click(selector, options);
const dispatch = (selector, init) => (page) =>
  page.$eval(
    selector,
    (element, eventInit) =>
      element.dispatchEvent(
        new MouseEvent('click', { bubbles: true, cancelable: true, composed: true, ...eventInit }),
      ),
    init,
  );

const intercepted = (result, href) => {
  assert.deepEqual(result.opened, [[href, '_blank']], 'window.open with the address and _blank');
  assert.equal(result.prevented, true, 'the click is cancelled');
};
const leftAlone = (result) => {
  assert.deepEqual(result.opened, [], 'no window.open');
  assert.equal(result.prevented, false, 'the click keeps its usual action');
};

describe('on a tenant page, a plain left click on a link to another site', () => {
  const cases = [
    ['a foreign http link, query and fragment kept', '#foreign', () => at(FOREIGN, '/landing/a?q=1#frag')],
    ['a foreign https link', '#foreign-https', () => 'https://foreign.test/landing/b'],
    [
      'a loosely written link arrives parsed: lower case, no default port, no dot segments',
      '#normalised',
      () => 'https://foreign.test/landing/c',
    ],
    ['a protocol-relative link arrives resolved', '#protocol-relative', () => at(FOREIGN, '/landing/d')],
    ['a host that ends in the base host without the dot', '#lookalike', () => at(LOOKALIKE, '/landing/e')],
    ['target _self', '#self', () => at(FOREIGN, '/landing/plain')],
    ['target _TOP in capitals', '#top', () => at(FOREIGN, '/landing/plain')],
    ['target _Parent in mixed case', '#parent', () => at(FOREIGN, '/landing/plain')],
    ['on an image inside the link', '#nested img', () => at(FOREIGN, '/landing/plain')],
    ['on a span inside the link', '#nested-span', () => at(FOREIGN, '/landing/plain')],
    ['inside an open shadow root', '#in-shadow', () => at(FOREIGN, '/landing/plain')],
  ];
  for (const [name, selector, href] of cases) {
    test(name, () =>
      onPage(at(TENANT, '/links'), async (env) => {
        intercepted(await outcome(env, click(selector)), href());
        assert.equal(env.page.url(), at(TENANT, '/links'));
      }));
  }

  test('a relative link under a foreign base element arrives absolute', () =>
    onPage(at(TENANT, '/based'), async (env) => {
      intercepted(await outcome(env, click('#relative')), at(FOREIGN, '/docs/guide.html#top'));
    }));

  test('opens the address as a new window and leaves the page where it was', () =>
    onPage(at(TENANT, '/links'), async (env) => {
      await env.page.evaluate(() => {
        window.sameDocument = true;
      });
      const popup = env.context.waitForEvent('page');
      await outcome(env, click('#foreign'));
      const opened = await popup;
      await opened.waitForLoadState();
      assert.equal(opened.url(), at(FOREIGN, '/landing/a?q=1#frag'));
      assert.equal(await opened.title(), 'landing');
      assert.equal(env.page.url(), at(TENANT, '/links'));
      assert.equal(await env.page.evaluate(() => window.sameDocument), true);
    }));
});

describe('on a tenant page, the script leaves alone', () => {
  const cases = [
    ['a link to the base host', click('#base-host'), () => at(BASE_HOST, '/landing/f')],
    ['a link to another tenant on another port', click('#other-tenant'), () =>
      at('other.vaelt.test', '/landing/g', 'http', otherPort)],
    ['a link to the tenant over https on another port', click('#tenant-https')],
    ['a tenant link written in capitals', click('#upper-case-tenant'), () =>
      at('other.vaelt.test', '/landing/i')],
    ['a relative link', click('#relative'), () => at(TENANT, '/landing/j')],
    ['target _blank', click('#blank')],
    ['a named target', click('#named')],
    ['a click with Control held', click('#foreign', { modifiers: ['Control'] })],
    ['a click with Shift held', click('#foreign', { modifiers: ['Shift'] })],
    ['a click with Alt held', click('#foreign', { modifiers: ['Alt'] })],
    ['a click with Meta held', click('#foreign', { modifiers: ['Meta'] })],
    ['a middle click', click('#foreign', { button: 'middle' })],
    ['a right click', click('#foreign', { button: 'right' })],
    ['a click event of the middle button', dispatch('#foreign', { button: 1 })],
    ['a link with an empty download attribute', click('#download-empty')],
    ['a link with a download file name', click('#download-named')],
    ['an anchor without href', click('#no-href')],
    ['a mailto link', click('#mailto')],
    ['a javascript link', click('#javascript')],
    ['a link whose address does not parse', click('#unparsable')],
    ['an SVG link', click('#svg-link')],
    ['an image-map area', click('#map-image')],
  ];
  for (const [name, act, navigatesTo] of cases) {
    test(name, () =>
      onPage(at(TENANT, '/links'), async (env) => {
        leftAlone(await outcome(env, act));
        if (navigatesTo) await env.page.waitForURL(navigatesTo());
      }));
  }

  test('a click that the page has cancelled already', () =>
    onPage(at(TENANT, '/links'), async (env) => {
      const result = await outcome(env, click('#cancelled'));
      assert.deepEqual(result.opened, []);
      assert.equal(env.page.url(), at(TENANT, '/links'));
    }));
});

describe('which documents get the listener', () => {
  test('the base host itself does', () =>
    onPage(at(BASE_HOST, '/links'), async (env) => {
      intercepted(await outcome(env, click('#foreign')), at(FOREIGN, '/landing/a?q=1#frag'));
    }));

  for (const host of [FOREIGN, LOOKALIKE]) {
    test(`a foreign page (${host}) does not: its links navigate in the window`, () =>
      onPage(at(host, '/links'), async (env) => {
        leftAlone(await outcome(env, click('#foreign')));
        await env.page.waitForURL(at(FOREIGN, '/landing/a?q=1#frag'));
      }));
  }

  test('a document without a host (a data: address) does not', () => {
    const link = `<a id="foreign" href="${at(FOREIGN, '/landing/a')}">foreign</a>`;
    return onPage(`data:text/html,${encodeURIComponent(link)}`, async (env) => {
      leftAlone(await outcome(env, click('#foreign')));
    });
  });

  test('a frame of a tenant page does not: its link navigates the frame', () =>
    onPage(at(TENANT, '/framed'), async (env) => {
      const frame = env.page.frames().find((f) => f !== env.page.mainFrame());
      await frame.waitForLoadState();
      const result = await outcome(env, () => frame.click('#foreign'));
      assert.deepEqual(result.frames, [frame], 'the click reached the frame only');
      leftAlone(result);
      await frame.waitForURL(at(FOREIGN, '/landing/a?q=1#frag'));
      assert.equal(env.page.url(), at(TENANT, '/framed'));
    }));
});

test("the script leaves no name in the page's global scope", async () => {
  const globalNames = (page) => page.evaluate(() => Object.getOwnPropertyNames(window).sort());
  const without = await onPage(at(TENANT, '/links'), (env) => globalNames(env.page), {
    withScript: false,
  });
  await onPage(at(TENANT, '/links'), async (env) => {
    const added = (await globalNames(env.page)).filter((name) => !without.includes(name));
    assert.deepEqual(added, []);
    // Top-level const and function declarations would be global bindings
    // without being properties of window.
    assert.deepEqual(await env.page.evaluate('[typeof baseHost, typeof isSameSite]'), [
      'undefined',
      'undefined',
    ]);
    const result = await outcome(env, click('#foreign'));
    assert.equal(result.opened.length, 1, 'the script runs in this page');
  });
});
