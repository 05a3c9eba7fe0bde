#pragma once
// The loopback test server's stand-in for the desktop shell's page script: the same
// `window.__KIVORA__` (invoke, listen) carried over HTTP to the server that links the real dispatcher.

#include "kivora_lib/invocation.hpp"

#include <string>
#include <string_view>

namespace kivora_test_server {

inline constexpr std::string_view loopback_shim_template_js = R"JS((() => {
  "use strict";
  if (window.__KIVORA__) return;
  const listeners = new Map();
  let after = 0;
  let polling = false;
  @KIVORA_ARGUMENTS_ENCODER@
  async function invoke(name, args) {
    let json;
    const bytes = [];
    try {
      // Byte buffers travel as binary after the JSON text; X-Kivora-Lengths gives every part's length.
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
        "X-Kivora-Lengths": [json.length, ...bytes.map((b) => b.byteLength)].join(","),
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

// The script with the program's argument encoder in place.
inline const std::string& loopback_shim_js() {
    static const std::string shim = [] {
        std::string text(loopback_shim_template_js);
        constexpr std::string_view placeholder = "@KIVORA_ARGUMENTS_ENCODER@";
        text.replace(text.find(placeholder), placeholder.size(), kivora_lib::page_arguments_encoder_js);
        return text;
    }();
    return shim;
}

} // namespace kivora_test_server
