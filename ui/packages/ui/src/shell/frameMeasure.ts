// Geometry that is read and then written back as CSS properties, once per frame for all its
// readers: every read first, then every write. Interleaved, each write made the next read lay
// the whole page out again, and writes on the document restyle every element.

/** Reads now (in the frame's callback); returns what to write, or nothing when nothing changed. */
export type FrameRead = () => (() => void) | void;

const queued = new Set<FrameRead>();
let frame = 0;

function run(): void {
  frame = 0;
  const reads = [...queued];
  queued.clear();
  const writes = reads.map((read) => read());
  for (const write of writes) write?.();
}

/** Queues `read` for the next frame; the returned function takes it back out. */
export function measureInFrame(read: FrameRead): () => void {
  queued.add(read);
  if (!frame) frame = requestAnimationFrame(run);
  return () => {
    queued.delete(read);
  };
}
