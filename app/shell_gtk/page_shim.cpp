#include "page_shim.hpp"

#include "kivora_lib/invocation.hpp"

#include <utility>

namespace kivora_shell {

// Protocol: invoke(name, args) POSTs to the program's own origin at the channel path, with the headers
// X-Kivora-Command (the name), X-Kivora-Token (this run's channel token, which only this script, injected
// into the top-level frame alone, holds: a call from any other frame is told apart before anything of its
// body is read) and X-Kivora-Lengths (the lengths of the body's parts). The body is the JSON text of the
// arguments, in which every byte buffer is replaced by {"__kivora_bytes__": i}, followed by those buffers
// as binary. A byte buffer larger than a piece, and JSON text longer than a text piece, is sent ahead in
// pieces (X-Kivora-Upload) and named in X-Kivora-Lengths as "u<id>". The answer is the JSON text {"ok": value}
// or {"err": "text"}, or, for a byte answer, the bytes themselves (application/octet-stream), which become an
// ArrayBuffer. Events arrive through _emit(name, payload), which the shell calls in the page.
const std::string_view page_shim_js = R"JS((() => {
  "use strict";
  if (window.__KIVORA__ || window.top !== window) return;
  const token = "@KIVORA_CHANNEL_TOKEN@";
  const channel = "@KIVORA_CHANNEL_PATH@";
  const fetchFromPage = window.fetch.bind(window);
  const listeners = new Map();
  @KIVORA_ARGUMENTS_ENCODER@
  // One buffer of the parts: the shell reads a body of plain bytes (a Blob body would be a reference that
  // only the network side can resolve).
  function joined(json, bytes) {
    if (bytes.length === 0) return json;
    let size = json.length;
    for (const b of bytes) size += b.byteLength;
    const out = new Uint8Array(size);
    out.set(json, 0);
    let at = json.length;
    for (const b of bytes) {
      out.set(b, at);
      at += b.byteLength;
    }
    return out;
  }
  async function post(headers, body) {
    let response;
    try {
      response = await fetchFromPage(channel, {
        method: "POST",
        cache: "no-store",
        headers: { "Content-Type": "application/octet-stream", "X-Kivora-Token": token, ...headers },
        body,
      });
    } catch (e) {
      throw "the native command channel is not available";
    }
    const type = response.headers.get("Content-Type") || "";
    if (type.startsWith("application/octet-stream")) return await response.arrayBuffer();
    const parsed = await response.json();
    if (Object.prototype.hasOwnProperty.call(parsed, "err")) throw parsed.err;
    if (Object.prototype.hasOwnProperty.call(parsed, "download")) return download(parsed.download, parsed.size);
    return parsed.ok;
  }
  // A large byte answer comes in pieces, each its own request.
  async function download(id, size) {
    const out = new Uint8Array(size);
    for (let at = 0; at < size; ) {
      const chunk = new Uint8Array(await post({ "X-Kivora-Download": String(id), "X-Kivora-Offset": String(at) }, ""));
      if (chunk.length === 0) throw "the command channel answered an empty piece";
      out.set(chunk, at);
      at += chunk.length;
    }
    return out.buffer;
  }
  // A large buffer goes ahead in pieces, so that no request holds it whole; the call then names it.
  const piece = @KIVORA_CHANNEL_PIECE@;
  const textPiece = @KIVORA_CHANNEL_TEXT_PIECE@;
  async function upload(b, size) {
    const id = await post({ "X-Kivora-Upload": "new", "X-Kivora-Upload-Size": String(b.byteLength) }, new Uint8Array(0));
    for (let at = 0; at < b.byteLength; at += size) {
      await post({ "X-Kivora-Upload": String(id) }, b.subarray(at, Math.min(at + size, b.byteLength)));
    }
    return "u" + id;
  }
  async function invoke(name, args) {
    let json;
    const found = [];
    try {
      json = new TextEncoder().encode(JSON.stringify(encode(args === undefined ? {} : args, 0, found)));
    } catch (e) {
      throw String(e);
    }
    // Long argument text travels as a large buffer does.
    const textAhead = json.length > textPiece;
    const parts = [textAhead ? await upload(json, textPiece) : json.length];
    if (textAhead) json = new Uint8Array(0);
    const inline = [];
    for (const b of found) {
      if (b.byteLength > piece) {
        parts.push(await upload(b, piece));
      } else {
        parts.push(b.byteLength);
        inline.push(b);
      }
    }
    return post({ "X-Kivora-Command": String(name), "X-Kivora-Lengths": parts.join(",") }, joined(json, inline));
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
  // The address of a file served by one of the program's own schemes; the only one is the text
  // recogniser's language data (kivora-ocr), whose base is asked for with an empty path.
  function convertFileSrc(path, scheme) {
    if (scheme !== "kivora-ocr") throw new Error("unknown scheme");
    return "kivora-ocr://localhost/" + encodeURIComponent(String(path));
  }
  Object.defineProperty(window, "__KIVORA__", {
    value: Object.freeze({ invoke, listen, _emit, convertFileSrc }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";

std::string page_shim_with_token(std::string_view token) {
    std::string shim(page_shim_js);
    const std::string piece = std::to_string(kivora_lib::channel_piece_bytes);
    const std::string text_piece = std::to_string(kivora_lib::channel_text_piece_bytes);
    for (auto [placeholder, value] :
         {std::pair<std::string_view, std::string_view>{"@KIVORA_CHANNEL_TOKEN@", token},
          {"@KIVORA_CHANNEL_PATH@", kivora_lib::channel_path},
          {"@KIVORA_CHANNEL_PIECE@", piece},
          {"@KIVORA_CHANNEL_TEXT_PIECE@", text_piece},
          {"@KIVORA_ARGUMENTS_ENCODER@", kivora_lib::page_arguments_encoder_js}})
        shim.replace(shim.find(placeholder), placeholder.size(), value);
    return shim;
}

} // namespace kivora_shell
