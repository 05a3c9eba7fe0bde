#pragma once
// The loopback test server's stand-in for the desktop shell's page script: the same
// `window.__KIVORA__` (invoke, listen) carried over HTTP to the server that links the real dispatcher.

#include <string_view>

namespace kivora_test_server {

inline constexpr std::string_view loopback_shim_js = R"JS((() => {
  "use strict";
  if (window.__KIVORA__) return;
  const listeners = new Map();
  let after = 0;
  let polling = false;
  async function invoke(name, args) {
    let body;
    try {
      // Byte buffers travel as arrays of integers 0-255 over this channel.
      body = JSON.stringify({ name: String(name), args: args === undefined ? {} : args }, (key, value) =>
        value instanceof Uint8Array ? Array.from(value) : value,
      );
    } catch (e) {
      throw String(e);
    }
    const response = await fetch("/__kivora/ipc", {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body,
    });
    const type = response.headers.get("Content-Type") || "";
    if (type.startsWith("application/octet-stream")) return await response.arrayBuffer();
    const parsed = await response.json();
    if (Object.prototype.hasOwnProperty.call(parsed, "err")) throw parsed.err;
    return parsed.ok;
  }
  function dispatch(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of Array.from(set)) {
      try { handler(payload); } catch (e) { console.error(e); }
    }
  }
  async function poll() {
    if (polling) return;
    polling = true;
    for (;;) {
      try {
        const response = await fetch("/__kivora/events?after=" + after);
        const list = await response.json();
        for (const e of list) {
          after = Math.max(after, e.seq);
          dispatch(e.event, e.payload);
        }
      } catch (e) {
        await new Promise((resolve) => setTimeout(resolve, 200));
      }
    }
  }
  function listen(event, handler) {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (payload) => handler(payload);
    listeners.get(name).add(entry);
    void poll();
    return Promise.resolve(() => {
      const set = listeners.get(name);
      if (set) set.delete(entry);
    });
  }
  Object.defineProperty(window, "__KIVORA__", {
    value: Object.freeze({ invoke, listen }),
    writable: false,
    configurable: false,
  });
})();
)JS";

} // namespace kivora_test_server
