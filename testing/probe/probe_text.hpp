#pragma once
// probe text FILE: one JSON line per page with the page number, the text of the page's text walk, and each
// shown glyph's text (null when it has none) and page-space box, then how the content decoded and parsed,
// and whether fonts or the walk were incomplete. Exit status 0, or 1 when the file cannot be read or loaded.

int probe_text(const char* path);
