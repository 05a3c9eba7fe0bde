#pragma once
// The dialog service on GTK 3: GtkFileChooserNative, shown on the main thread (through the main loop)
// while the asking worker waits for the outcome. Dialogs still open when the shell ends are answered as
// cancelled, so that no worker waits forever.

#include "kivora_lib/file_pickers.hpp"
#include "kivora_lib/message_box.hpp"

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

typedef struct _GtkWidget GtkWidget;

namespace kivora_shell {

// Questions put to the user on the main thread (through the main loop) while the asking worker waits for
// the answer: dialogs and message boxes alike. Questions still open when the shell ends are answered
// with an empty Answer, as are new ones after that.
template <typename Answer> class MainThreadQuestions {
public:
    // Queues open(id) on the main loop and waits for finish(id, ...) or cancel_all().
    Answer ask(std::function<void(std::uint64_t)> open);
    // Whether question id still waits for its answer (it may have been cancelled before it was shown).
    bool waiting(std::uint64_t id);
    void finish(std::uint64_t id, Answer answer);
    void cancel_all();

private:
    std::mutex mutex_;
    bool closed_ = false;
    std::uint64_t next_id_ = 0;
    std::map<std::uint64_t, std::promise<Answer>> waiting_;
};

// "*.[pP][dD][fF]" for "pdf": GTK's patterns are case-sensitive, file names on disk are not always lower
// case.
std::string case_insensitive_pattern(std::string_view extension);

// Where a save dialog starts when it is given no folder: the desktop's documents folder, else the home
// folder (none when neither is a folder).
std::optional<std::string> documents_folder();

class GtkDialogService final : public kivora_lib::DialogService {
public:
    // parent: the window the dialogs belong to (may be nullptr).
    explicit GtkDialogService(GtkWidget* parent) : parent_(parent) {}

    kivora_lib::DialogChoice show(const kivora_lib::DialogRequest& request) override;
    // Answers every open dialog as cancelled and refuses new ones (the shell is ending).
    void cancel_all();
    // Runs on the main thread: creates and shows the dialog for job id.
    void open_on_main(std::uint64_t id, const kivora_lib::DialogRequest& request);
    void finish(std::uint64_t id, kivora_lib::DialogChoice choice);

private:
    GtkWidget* parent_;
    MainThreadQuestions<kivora_lib::DialogChoice> questions_;
};

// The message box on GTK 3: a modal GtkMessageDialog with a warning icon, shown on the main thread
// while the asking worker waits for the label of the button pressed.
//
// A box comes up while the person may be typing into the page, so what they type never answers it: no
// button is focused and none is the default (Return answers nothing), every button ignores keys and clicks
// for box_arming_delay after the box appears, and the first button (the yes) takes no keyboard focus at
// all, so that only a click answers yes. One box at a time: a box asked for while another is queued or up
// is answered as closed at once.
inline constexpr unsigned box_arming_delay_ms = 1000;

class GtkMessageBoxService final : public kivora_lib::MessageBoxService {
public:
    explicit GtkMessageBoxService(GtkWidget* parent) : parent_(parent) {}

    std::optional<std::string> show(const kivora_lib::MessageBoxRequest& request) override;
    // Answers every open box as closed and refuses new ones (the shell is ending).
    void cancel_all();
    void open_on_main(std::uint64_t id, const kivora_lib::MessageBoxRequest& request);
    void finish(std::uint64_t id, std::optional<std::string> pressed);
    // Told of every box shown ("message box <title>: <label>, <label>...") and of the moment its buttons
    // answer ("message box ready: <yes label> at <x> <y>", the yes's middle on the screen); the test
    // program records it.
    std::function<void(const std::string&)> on_shown;

private:
    GtkWidget* parent_;
    MainThreadQuestions<std::optional<std::string>> questions_;
    std::atomic<bool> box_up_{false}; // a box is queued or on screen
};

} // namespace kivora_shell
