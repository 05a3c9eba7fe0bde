// The font faces drawn into documents, fetched from the program's assets once per run. A failed fetch
// throws "{what} font fetch failed: HTTP {status}" and is tried again on the next use.
import { assetUrls } from "../context/assets";

const cache = new Map<string, Promise<Uint8Array>>();

function fetchOnce(url: string, what: string): Promise<Uint8Array> {
  let p = cache.get(url);
  if (!p) {
    p = (async () => {
      const res = await fetch(url);
      if (!res.ok) throw new Error(`${what} font fetch failed: HTTP ${res.status}`);
      return new Uint8Array(await res.arrayBuffer());
    })();
    cache.set(url, p);
    p.catch(() => cache.delete(url));
  }
  return p;
}

export const freetextFontBytes = () => fetchOnce(assetUrls.textFont, "freetext");
export const emailFontBytes = () => fetchOnce(assetUrls.textFont, "email");
export const signatureFontBytes = () => fetchOnce(assetUrls.signatureFont, "typed-signature");

let textCharset: Promise<ReadonlySet<number>> | null = null;

// The characters the free-text font can encode, read from the font itself.
export function freetextCharset(): Promise<ReadonlySet<number>> {
  if (!textCharset) {
    textCharset = freetextFontBytes().then(async (bytes) => {
      const fontkit = (await import("@pdf-lib/fontkit")).default;
      return new Set(fontkit.create(bytes).characterSet);
    });
    textCharset.catch(() => (textCharset = null));
  }
  return textCharset;
}
