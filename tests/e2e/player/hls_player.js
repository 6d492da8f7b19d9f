'use strict';
// A small HLS player for the browser road test, as a site's own player works: it reads a media
// playlist, fetches its initialization section (EXT-X-MAP) and its fMP4 segments in order with
// fetch(), and appends them to a MediaSource buffer of a <video> element. It knows what FFmpeg's
// HLS muxer writes for a VOD stream and no more: no variants, keys, byte ranges or reloads.

function parsePlaylist(text, base) {
  const playlist = { init: null, segments: [], duration: 0 };
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (line.startsWith('#EXT-X-MAP:')) {
      const uri = /URI="([^"]*)"/.exec(line);
      playlist.init = uri ? new URL(uri[1], base).href : null;
    } else if (line.startsWith('#EXTINF:')) {
      playlist.duration += parseFloat(line.slice('#EXTINF:'.length));
    } else if (line !== '' && !line.startsWith('#')) {
      playlist.segments.push(new URL(line, base).href);
    }
  }
  return playlist;
}

async function fetchBytes(url) {
  // no-store: every play goes to the site, as a player's range of segments does
  const reply = await fetch(url, { cache: 'no-store', credentials: 'same-origin' });
  if (!reply.ok) {
    throw new Error(`${url}: ${reply.status}`);
  }
  return new Uint8Array(await reply.arrayBuffer());
}

// The codecs parameter MediaSource asks for, read from the initialization section: the profile,
// constraints and level of its avcC box; AAC-LC when it has an mp4a sample entry.
function codecsOf(init) {
  const text = new TextDecoder('latin1').decode(init); // one character a byte
  const hex = (byte) => byte.toString(16).padStart(2, '0');
  const codecs = [];
  const avc = text.indexOf('avcC');
  if (avc >= 0) {
    codecs.push(`avc1.${hex(init[avc + 5])}${hex(init[avc + 6])}${hex(init[avc + 7])}`);
  }
  if (text.includes('mp4a')) {
    codecs.push('mp4a.40.2');
  }
  return codecs.join(', ');
}

function append(buffer, bytes) {
  return new Promise((resolve, reject) => {
    buffer.addEventListener('updateend', resolve, { once: true });
    buffer.addEventListener('error', () => reject(new Error('the buffer refused a segment')), { once: true });
    buffer.appendBuffer(bytes);
  });
}

// Plays the stream of the media playlist at manifestUrl in video. Where this browser cannot
// decode the stream, the segments are fetched all the same, as a player fetches ahead.
async function playHls(video, manifestUrl) {
  const base = new URL(manifestUrl, location.href);
  const playlist = parsePlaylist(new TextDecoder().decode(await fetchBytes(base)), base);
  const init = playlist.init ? await fetchBytes(playlist.init) : null;
  const type = `video/mp4; codecs="${init ? codecsOf(init) : 'avc1.42c01e, mp4a.40.2'}"`;
  let source = null;
  let buffer = null;
  if (globalThis.MediaSource && MediaSource.isTypeSupported(type)) {
    source = new MediaSource();
    video.src = URL.createObjectURL(source);
    await new Promise((resolve) => source.addEventListener('sourceopen', resolve, { once: true }));
    source.duration = playlist.duration;
    buffer = source.addSourceBuffer(type);
    if (init) {
      await append(buffer, init);
    }
  } else {
    console.warn(`cannot play ${type} here; fetching only`);
  }
  for (const url of playlist.segments) {
    const bytes = await fetchBytes(url);
    if (buffer) {
      await append(buffer, bytes);
    }
  }
  if (source) {
    source.endOfStream();
  }
  return playlist;
}
