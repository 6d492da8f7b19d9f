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
  return lines.join('\r\n') + '\r\n\r\n';
}

function showStatus() {
  let title = `Vidtrawl capture: ${stats.sent} sent`;
  if (stats.refused) {
    title += `, ${stats.refused} refused`;
  }
  if (stats.unreachable) {
    title += `, ${stats.unreachable} not delivered (is Vidtrawl running?)`;
  }
  if (stats.last) {
    title += `\nlast: ${stats.last}`;
  }
  api.action?.setTitle({ title });
  api.action?.setBadgeText({ text: stats.last.startsWith('sent') ? '' : '!' });
}

async function post(head) {
  if (head.length > MAX_HEAD) {
    return;
  }
  try {
    const reply = await fetch(ENDPOINT, {
      method: 'POST',
      headers: { 'X-Vidtrawl-Capture': '1', 'Content-Type': 'text/plain;charset=UTF-8' },
      body: head,
      cache: 'no-store',
      credentials: 'omit',
    });
    if (reply.ok) {
      stats.sent += 1;
      stats.last = 'sent';
    } else {
      stats.refused += 1;
      stats.last = `refused (${reply.status}): ${(await reply.text()).trim()}`;
    }
  } catch (error) {
    stats.unreachable += 1;
    stats.last = `not delivered: ${error.message}`;
  }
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
