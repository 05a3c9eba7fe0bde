// Opens run one after another: each waits until the previous one has finished (a failure does not stop
// the chain) and then calls the window's open routine as it is at that moment.
export function createOpenChain(routine: () => (path: string) => Promise<void>): (path: string) => Promise<void> {
  let tail: Promise<void> = Promise.resolve();
  return (path: string) => {
    const run = tail.then(() => routine()(path)).catch((e: unknown) => console.error("open failed", e));
    tail = run;
    return run;
  };
}
