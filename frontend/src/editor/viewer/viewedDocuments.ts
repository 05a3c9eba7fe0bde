// The documents the viewer has open, lent to Find so that a search over the document on screen reads its
// pages in the renderer worker that already holds it instead of parsing the same bytes again in a new one.
//
// A viewed document is lent only for the very buffer it was opened from (the same Uint8Array object, with no
// password), and only while the SHA-256 of that buffer's bytes now equals the one taken when the renderer
// was handed its copy: another document, a new version of the same file, or a buffer changed in place since
// is opened on its own. The lent document is never destroyed by its borrower. When the viewer closes it
// while a search is reading, every call still waiting is answered from a document of the search's own,
// opened from the same bytes, so that the search neither hangs nor mixes in anything else.
import type { DocumentLike, OpenDocument, PageLike } from "../text/pageText";

type Digest = (bytes: Uint8Array) => Promise<string | null>;

interface Viewed {
  doc: Promise<DocumentLike>;
  digest: Promise<string | null>; // of the bytes the renderer was handed
  closed: boolean;
  // What is waiting for an answer of the viewer's document, told when the viewer closes it; each leaves the
  // set once answered, so that nothing an answer holds is kept for as long as the document stays open.
  waiting: Set<(e: unknown) => void>;
}

// Raised in place of an answer the viewer's document can no longer give.
class ViewClosed extends Error {
  constructor() {
    super("the viewer closed its document");
  }
}

// Pages whose drawing operations a search asked of the viewer's document: the renderer keeps them with the
// page until the page is cleaned up, so the search cleans them up once it has read them.
interface Cleanable {
  cleanup?(): unknown;
}

export class ViewedDocuments {
  private readonly open = new Map<Uint8Array, Viewed>();

  // digest: the SHA-256 of the bytes (null where it cannot be taken: nothing is lent then); own: how a search
  // opens bytes of its own.
  constructor(
    private readonly digest: Digest,
    private readonly own: OpenDocument,
  ) {}

  // The viewer's document for bytes, with the digest of the bytes as they were when its renderer copied them;
  // returns what the viewer calls when it closes the document (before destroying it).
  show(bytes: Uint8Array, doc: Promise<DocumentLike>, digest: Promise<string | null>): () => void {
    const entry: Viewed = { doc, digest: digest.catch(() => null), closed: false, waiting: new Set() };
    doc.catch(() => undefined);
    this.open.set(bytes, entry);
    return () => {
      if (entry.closed) return;
      entry.closed = true;
      for (const stop of entry.waiting) stop(new ViewClosed());
      entry.waiting.clear();
      if (this.open.get(bytes) === entry) this.open.delete(bytes);
    };
  }

  // The answer of the viewer's document, or a ViewClosed rejection once the viewer closes it first.
  private untilClosed<T>(entry: Viewed, answer: Promise<T>): Promise<T> {
    if (entry.closed) return Promise.reject(new ViewClosed());
    return new Promise<T>((resolve, reject) => {
      entry.waiting.add(reject);
      answer.then(resolve, reject).finally(() => entry.waiting.delete(reject));
    });
  }

  // How Find opens bytes: the viewer's document when it holds exactly these bytes, else one of its own.
  readonly opener: OpenDocument = async (bytes, password) => {
    const entry = password === undefined ? this.open.get(bytes) : undefined;
    if (entry && !entry.closed) {
      // A document still opening when the viewer closes it may never answer: the closing ends the wait.
      const [doc, then, now] = await this.untilClosed(
        entry,
        Promise.all([entry.doc.catch(() => null), entry.digest, this.digest(bytes).catch(() => null)]),
      ).catch(() => [null, null, null] as const);
      if (doc && then !== null && now === then && !entry.closed) return this.lent(entry, doc, bytes);
    }
    return this.own(bytes, password);
  };

  private lent(entry: Viewed, doc: DocumentLike, bytes: Uint8Array): DocumentLike {
    let own: Promise<DocumentLike> | null = null;
    let done = false;
    const fallback = () => {
      if (done) return Promise.reject(new Error("the document was released"));
      own ??= this.own(bytes);
      return own;
    };
    // A call on the viewer's document, answered from the search's own once the viewer has closed it.
    const call = async <T>(viewed: () => Promise<T>, instead: (d: DocumentLike) => Promise<T>): Promise<T> => {
      if (!entry.closed) {
        try {
          return await this.untilClosed(entry, viewed());
        } catch (e) {
          if (!entry.closed) throw e;
        }
      }
      return instead(await fallback());
    };
    const page = (n: number, viewed: PageLike): PageLike => ({
      rotate: viewed.rotate,
      view: viewed.view,
      getTextContent: () =>
        call(
          () => viewed.getTextContent(),
          async (d) => (await d.getPage(n)).getTextContent(),
        ),
      ...(viewed.getOperatorList
        ? {
            getOperatorList: () =>
              call(
                async () => {
                  try {
                    return await viewed.getOperatorList!();
                  } finally {
                    (viewed as Cleanable).cleanup?.();
                  }
                },
                async (d) => (await d.getPage(n)).getOperatorList!(),
              ),
          }
        : {}),
    });
    return {
      numPages: doc.numPages,
      getPage: (n) =>
        call(
          async () => page(n, await doc.getPage(n)),
          (d) => d.getPage(n),
        ),
      // Only the search's own document is destroyed; the viewer's stays with the viewer.
      destroy: async () => {
        done = true;
        if (own) await (await own.catch(() => null))?.destroy?.();
      },
    };
  }
}
