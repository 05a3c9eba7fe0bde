#pragma once
// The desktop's opener: hands a file to the default application for its content type, or shows a folder
// in the file manager, through GIO (never a shell, never a command line built from the path).

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace kivora_platform {

class Opener {
public:
    virtual ~Opener() = default;
    // Launches the default application registered for content_type with the file at path.
    virtual std::expected<void, std::string> open_file(const std::string& path,
                                                       const std::string& content_type) = 0;
    // Shows the folder at path in the file manager.
    virtual std::expected<void, std::string> reveal_folder(const std::string& path) = 0;
    // Shows the file at path selected in its folder (show_item); when the file manager cannot, shows the
    // folder (reveal_folder of path's parent) and answers that step's error when it fails too.
    std::expected<void, std::string> reveal_item(const std::string& path);

protected:
    // Asks the file manager to show the file at path selected; by default there is none to ask.
    virtual std::expected<void, std::string> show_item(const std::string& path);
};

// The file manager of the session bus (org.freedesktop.FileManager1, method ShowItems) shows the file at
// path selected; the error is the bus's text when no file manager answers.
std::expected<void, std::string> show_item_in_file_manager(const std::string& path);

// The opener of the user's desktop session.
std::shared_ptr<Opener> desktop_opener();

// The content type the desktop would give a file called name whose first bytes are head (its name and its
// contents both count, as for the file manager).
std::string guess_content_type(std::string_view name, std::span<const std::uint8_t> head);

// True when content_type is application/x-executable, application/x-desktop or application/x-shellscript
// (or an alias of one): files the desktop would run rather than show. Sub-types are not followed: the
// shared MIME database makes JSON a kind of executable (through JavaScript).
bool content_type_runs(const std::string& content_type);

} // namespace kivora_platform
