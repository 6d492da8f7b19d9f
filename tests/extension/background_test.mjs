// The extension's background script in a fake browser: what its button says when the browser
// withholds the permission to see every site, when it is given back, and that the counts outlive
// an idle restart of the background. Run by CTest with Node.js.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import vm from 'node:vm';

const folder = join(dirname(fileURLToPath(import.meta.url)), '..', '..', 'extension');
const sources = ['config.js', 'background.js'].map((name) => readFileSync(join(folder, name), 'utf8'));

function event() {
  const listeners = [];
  return {
    listeners,
    addListener(fn) {
      listeners.push(fn);
    },
    async fire(...args) {
      for (const fn of listeners) {
        await fn(...args);
      }
    },
  };
}

// One browser: its session storage outlives the background scripts started in it.
function browser() {
  const session = {};
  let granted = true;
  const b = {
    grant(on) {
      granted = on;
    },
    start(reply = { ok: true, status: 200 }) {
      const button = { title: '', badge: '' };
      const api = {
        storage: {
          session: {
            async get(key) {
              return key in session ? { [key]: structuredClone(session[key]) } : {};
            },
            async set(items) {
              Object.assign(session, structuredClone(items));
            },
          },
        },
        permissions: {
          async contains(request) {
            assert.ok(request.origins.length > 0);
            return granted;
          },
          onAdded: event(),
          onRemoved: event(),
        },
        action: {
          setTitle: ({ title }) => {
            button.title = title;
          },
          setBadgeText: ({ text }) => {
            button.badge = text;
          },
        },
        webRequest: { onSendHeaders: event(), onHeadersReceived: event() },
      };
      const posted = [];
      const context = vm.createContext({
        chrome: api,
        URL,
        structuredClone,
        fetch: async (url, init) => {
          posted.push({ url, body: init.body });
          return { ok: reply.ok, status: reply.status, text: async () => 'no' };
        },
      });
      for (const source of sources) {
        vm.runInContext(source, context);
      }
      return { api, button, posted };
    },
  };
  return b;
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 20));

function request(api, url) {
  const details = { url, method: 'GET', requestHeaders: [{ name: 'Referer', value: 'http://quillo.test/' }] };
  for (const fn of api.webRequest.onSendHeaders.listeners) {
    fn(details);
  }
}

// The permission held: nothing to warn of; captures are counted.
{
  const b = browser();
  const { api, button, posted } = b.start();
  await settle();
  assert.equal(button.badge, '');
  assert.equal(button.title, 'Vidtrawl capture: nothing sent yet');
  request(api, 'http://quillo.test/a.flv');
  await settle();
  assert.equal(posted.length, 1);
  assert.match(posted[0].body, /^GET \/a\.flv HTTP\/1\.1\r\nHost: quillo\.test\r\n/);
  assert.match(button.title, /^Vidtrawl capture: 1 sent/);
  assert.equal(button.badge, '');
}

// A response names the request it answers, so a redirect keeps that request's session; a relative
// Location is made whole.
{
  const b = browser();
  const { api, posted } = b.start();
  await settle();
  const details = {
    url: 'https://quillo.test/watch?v=1',
    statusCode: 302,
    statusLine: 'HTTP/1.1 302 Found',
    responseHeaders: [{ name: 'location', value: '/media/a.mp4' }],
  };
  for (const fn of api.webRequest.onHeadersReceived.listeners) {
    fn(details);
  }
  await settle();
  assert.equal(posted.length, 1);
  assert.equal(
    posted[0].body,
    'HTTP/1.1 302 Found\r\nLocation: https://quillo.test/media/a.mp4\r\n' +
      'X-Vidtrawl-Request-URL: https://quillo.test/watch?v=1\r\n\r\n',
  );
}

// The permission switched off, at start and later; switched on again.
{
  const b = browser();
  b.grant(false);
  const { api, button } = b.start();
  await settle();
  assert.equal(button.badge, '!');
  assert.match(button.title, /Access your data for all websites/);
  assert.match(button.title, /Permissions and data/);

  b.grant(true);
  await api.permissions.onAdded.fire({ origins: ['<all_urls>'] });
  assert.equal(button.badge, '');
  assert.equal(button.title, 'Vidtrawl capture: nothing sent yet');

  b.grant(false);
  await api.permissions.onRemoved.fire({ origins: ['<all_urls>'] });
  assert.equal(button.badge, '!');
  assert.match(button.title, /Access your data for all websites/);
}

// The background restarts when idle: the counts go on from where they were.
{
  const b = browser();
  const first = b.start();
  request(first.api, 'http://quillo.test/1.flv');
  request(first.api, 'http://quillo.test/2.flv');
  await settle();
  assert.match(first.button.title, /^Vidtrawl capture: 2 sent/);

  const second = b.start({ ok: false, status: 403 });
  await settle();
  assert.match(second.button.title, /^Vidtrawl capture: 2 sent/);
  request(second.api, 'http://quillo.test/3.flv');
  await settle();
  assert.match(second.button.title, /^Vidtrawl capture: 2 sent, 1 refused/);
  assert.equal(second.button.badge, '!');
}

console.log('extension background: all cases passed');
