#pragma once
// probe rewrite FILE OUT PAGE x0 y0 x1 y1 [x0 y0 x1 y1 ...]
//
// Rewrites the content of one page (numbered from 0) with the given regions (PDF points, default user
// space), writes the whole file to OUT (created new, never over an existing file) and prints one JSON
// object: the removed glyphs with their text, region and operation, their text joined, the operations
// kept under a region with the reason, the slack-flip count and whether the content changed.
//
// Exit status: 0 on success, 1 when the file cannot be read, loaded, rewritten or written, 2 on a usage
// error. `argv` is the probe's own (argv[1] is "rewrite").

int probe_rewrite(int argc, char** argv);
