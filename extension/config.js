// Where Vidtrawl's capture service listens: 127.0.0.1 and this port. Change it together with the
// program's VIDTRAWL_CAPTURE_PORT.
globalThis.VIDTRAWL_CAPTURE_PORT = 17841;
