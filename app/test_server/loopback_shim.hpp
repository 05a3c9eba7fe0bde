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
  function encode(value, depth, bytes) {
    if (depth > 64) throw new Error("arguments nested too deeply");
    if (value instanceof Uint8Array) {
      bytes.push(value);
      return { __kivora_bytes__: bytes.length - 1 };
    }
    if (Array.isArray(value)) return value.map((v) => encode(v, depth + 1, bytes));
    if (value !== null && typeof value === "object") {
      const out = {};
      for (const key of Object.keys(value)) out[key] = encode(value[key], depth + 1, bytes);
      return out;
    }
    return value;
  }
  async function invoke(name, args) {
    let json;
    const bytes = [];
    try {
      // Byte buffers travel as binary after the JSON text; X-Kivora-Parts gives every part's length.
      json = new TextEncoder().encode(
        JSON.stringify({ name: String(name), args: encode(args === undefined ? {} : args, 0, bytes) }),
      );
    } catch (e) {
      throw String(e);
    }
    const response = await fetch("/__kivora/ipc", {
      method: "POST",
      headers: {
        "Content-Type": "application/octet-stream",
        "X-Kivora-Parts": [json.length, ...bytes.map((b) => b.byteLength)].join(","),
      },
      body: new Blob([json, ...bytes]),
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
