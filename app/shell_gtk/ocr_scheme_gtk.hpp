#pragma once
// The kivora-ocr scheme on WebKitGTK, and the review's file dialog for OCR language files.

#include "kivora_lib/app.hpp"

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _GtkWindow GtkWindow;

namespace kivora_shell {

// Registers kivora-ocr on context (secure and CORS-enabled). Each request is answered by
// serve_ocr_language on a thread of its own; the answer is handed to WebKit on the main thread. app must
// outlive the context.
void register_ocr_scheme(WebKitWebContext* context, kivora_lib::App& app);

// Registers the managed state OcrLanguageFileDialog: an open-one-file dialog ("OCR language file",
// *.traineddata) shown on the main thread over parent while the calling worker waits.
void register_ocr_language_dialog(kivora_lib::App& app, GtkWindow* parent);

} // namespace kivora_shell
