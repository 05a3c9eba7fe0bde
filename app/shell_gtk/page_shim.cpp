#include "page_shim.hpp"

namespace kivora_shell {

// Protocol: the page posts the JSON text {"name": ..., "args": {...}, "token": ...} to the handler "kivora";
// the token is this run's channel token, which only this script (injected into the top-level frame alone)
// holds, so a message posted on the handler from any other frame is told apart. Every byte
// buffer of the arguments is packed as {"__kivora_base64__": "<base64>"}, so a document travels as one
// string rather than as millions of numbers (the message channel carries no binary data). The reply is the
// JSON text {"ok": value}, {"err": "text"} or, for a byte answer, {"bytes": "<base64>"}, which the script
// turns into an ArrayBuffer. Events arrive through _emit(name, payload), which the shell calls in the page.
const std::string_view page_shim_js = R"JS((() => {
  "use strict";
  if (window.__KIVORA__ || window.top !== window) return;
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.kivora;
  const token = "@KIVORA_CHANNEL_TOKEN@";
  const listeners = new Map();
  function toBase64(bytes) {
    if (typeof bytes.toBase64 === "function") return bytes.toBase64();
    let binary = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  }
  function fromBase64(text) {
    if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(text);
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }
  function encode(value, depth) {
    if (depth > 64) throw new Error("arguments nested too deeply");
    if (value instanceof Uint8Array) return { __kivora_base64__: toBase64(value) };
    if (Array.isArray(value)) return value.map((v) => encode(v, depth + 1));
    if (value !== null && typeof value === "object") {
      const out = {};
      for (const key of Object.keys(value)) out[key] = encode(value[key], depth + 1);
      return out;
    }
    return value;
  }
  function invoke(name, args) {
    if (!channel) return Promise.reject("the native command channel is not available");
    let message;
    try {
      message = JSON.stringify({ name: String(name), args: encode(args === undefined ? {} : args, 0), token });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return channel.postMessage(message).then((reply) => {
      const parsed = JSON.parse(reply);
      if (Object.prototype.hasOwnProperty.call(parsed, "err")) throw parsed.err;
      if (Object.prototype.hasOwnProperty.call(parsed, "bytes")) return fromBase64(parsed.bytes).buffer;
      return parsed.ok;
    });
  }
  function listen(event, handler) {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (payload) => handler(payload);
    listeners.get(name).add(entry);
    return Promise.resolve(() => {
      const set = listeners.get(name);
      if (set) set.delete(entry);
    });
  }
  function _emit(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of Array.from(set)) {
      try {
        handler(payload);
      } catch (e) {
        console.error(e);
      }
    }
  }
  Object.defineProperty(window, "__KIVORA__", {
    value: Object.freeze({ invoke, listen, _emit }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

std::string page_shim_with_token(std::string_view token) {
    std::string shim(page_shim_js);
    const std::string_view placeholder = "@KIVORA_CHANNEL_TOKEN@";
    shim.replace(shim.find(placeholder), placeholder.size(), token);
    return shim;
}

} // namespace kivora_shell
