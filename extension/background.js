'use strict';
// Rebuilds the head of every request the browser sends and every response it receives as the
// text an HTTP/1.1 message head would have, and posts it to Vidtrawl's capture service on this
// computer. Nothing leaves the machine: the service listens on 127.0.0.1 only.

if (typeof globalThis.VIDTRAWL_CAPTURE_PORT === 'undefined' && typeof importScripts === 'function') {
  importScripts('config.js'); // Chromium runs this file alone, as a service worker
}

const api = globalThis.browser ?? globalThis.chrome;
const ENDPOINT = `http://127.0.0.1:${globalThis.VIDTRAWL_CAPTURE_PORT}/capture`;
const MAX_HEAD = 1024 * 1024; // the service takes at most 1 MiB per capture
const WATCHED = { urls: ['http://*/*', 'https://*/*'] };

const stats = { sent: 0, refused: 0, unreachable: 0, last: '' };
// Whether the browser lets the extension see every site's requests. Firefox lets the user switch
// this off, and then nothing arrives here and nothing else would say so.
let allSites = true;
const NO_ACCESS =
  'Vidtrawl capture cannot see what your browser fetches. Turn on "Access your data for all websites" ' +
  '(Firefox: about:addons > Vidtrawl capture > Permissions and data; Chromium: the extension\'s ' +
  'Details > Site access > On all sites).';

// The counts live in session storage, so the background's idle restarts do not reset them.
const restored = (async () => {
  try {
    const saved = (await api.storage?.session?.get('stats'))?.stats;
    if (saved) {
      stats.sent += saved.sent ?? 0;
      stats.refused += saved.refused ?? 0;
      stats.unreachable += saved.unreachable ?? 0;
      stats.last = stats.last || (saved.last ?? '');
    }
  } catch {
    // no session storage: counts start from 0 with each start of the background
  }
})();

function saveStats() {
  api.storage?.session?.set({ stats }).catch(() => {});
}

async function checkAccess() {
  try {
    allSites = await api.permissions.contains({ origins: ['http://*/*', 'https://*/*'] });
  } catch {
    allSites = true; // a browser without the permissions API grants what the manifest asks
  }
  await restored;
  showStatus();
}

// "content-location" -> "Content-Location": HTTP/2 and HTTP/3 carry header names in lower case,
// an HTTP/1.1 head in their usual capitalisation.
function headerName(name) {
  return name
    .split('-')
    .map((part) => part.charAt(0).toUpperCase() + part.slice(1).toLowerCase())
    .join('-');
}

function headerValue(header) {
  const value = header.value ?? (header.binaryValue ? String.fromCharCode(...header.binaryValue) : '');
  return value.replace(/[\r\n]+/g, ' '); // one header, one line
}

// The service's own traffic and that of extensions are nobody's downloads.
function ignored(details) {
  if (details.url.startsWith(ENDPOINT)) {
    return true;
  }
  const from = details.initiator ?? details.originUrl ?? '';
  return from.startsWith('chrome-extension://') || from.startsWith('moz-extension://');
}

function requestHead(details) {
  const url = new URL(details.url);
  const lines = [`${details.method} ${url.pathname}${url.search} HTTP/1.1`, `Host: ${url.host}`];
  if (url.protocol === 'https:') {
    lines.push('X-Forwarded-Proto: https'); // so the URL keeps its scheme
  }
  for (const header of details.requestHeaders ?? []) {
    if (header.name.toLowerCase() !== 'host') {
      lines.push(`${headerName(header.name)}: ${headerValue(header)}`);
    }
  }
  return lines.join('\r\n') + '\r\n\r\n';
}

function responseHead(details) {
  const lines = [details.statusLine || `HTTP/1.1 ${details.statusCode}`];
  for (const header of details.responseHeaders ?? []) {
    const name = headerName(header.name);
    let value = headerValue(header);
    if (name === 'Location') {
      try {
        value = new URL(value, details.url).href; // a relative redirect, made whole
      } catch {
        // not a URL: passed on as it came
      }
    }
    lines.push(`${name}: ${value}`);
  }
  // A response head says nothing of the request it answers; Vidtrawl links a redirect to the
  // browser's session of that request by this line.
  lines.push(`X-Vidtrawl-Request-URL: ${details.url.replace(/[\r\n]+/g, ' ')}`);
  return lines.join('\r\n') + '\r\n\r\n';
}

function showStatus() {
  if (!allSites) {
    api.action?.setTitle({ title: NO_ACCESS });
    api.action?.setBadgeText({ text: '!' });
    return;
  }
  if (!stats.last) {
    api.action?.setTitle({ title: 'Vidtrawl capture: nothing sent yet' });
    api.action?.setBadgeText({ text: '' });
    return;
  }
  let title = `Vidtrawl capture: ${stats.sent} sent`;
  if (stats.refused) {
    title += `, ${stats.refused} refused`;
  }
  if (stats.unreachable) {
    title += `, ${stats.unreachable} not delivered (is Vidtrawl running?)`;
  }
  title += `\nlast: ${stats.last}`;
  api.action?.setTitle({ title });
  api.action?.setBadgeText({ text: stats.last === 'sent' ? '' : '!' });
}

async function post(head) {
  if (head.length > MAX_HEAD) {
    return;
  }
  let outcome;
  try {
    const reply = await fetch(ENDPOINT, {
      method: 'POST',
      headers: { 'X-Vidtrawl-Capture': '1', 'Content-Type': 'text/plain;charset=UTF-8' },
      body: head,
      cache: 'no-store',
      credentials: 'omit',
    });
    outcome = reply.ok ? { sent: true } : { refused: `refused (${reply.status}): ${(await reply.text()).trim()}` };
  } catch (error) {
    outcome = { unreachable: `not delivered: ${error.message}` };
  }
  await restored;
  if (outcome.sent) {
    stats.sent += 1;
    stats.last = 'sent';
  } else if (outcome.refused) {
    stats.refused += 1;
    stats.last = outcome.refused;
  } else {
    stats.unreachable += 1;
    stats.last = outcome.unreachable;
  }
  saveStats();
  showStatus();
}

function listen(event, handler, spec) {
  // Chromium needs "extraHeaders" to show every header; Firefox shows them all and rejects it.
  try {
    event.addListener(handler, WATCHED, [...spec, 'extraHeaders']);
  } catch {
    event.addListener(handler, WATCHED, spec);
  }
}

listen(
  api.webRequest.onSendHeaders,
  (details) => {
    if (!ignored(details)) {
      post(requestHead(details));
    }
  },
  ['requestHeaders'],
);

listen(
  api.webRequest.onHeadersReceived,
  (details) => {
    if (!ignored(details)) {
      post(responseHead(details));
    }
  },
  ['responseHeaders'],
);

api.permissions?.onAdded?.addListener(checkAccess);
api.permissions?.onRemoved?.addListener(checkAccess);
checkAccess();
