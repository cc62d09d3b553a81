// What the agent, the runtime and the page commands need of the application:
// sending events to the page, the window "main" and the resource folder. The
// window shell implements it; headless and child runs pass none. It sits
// with the platform layer so that every layer (the tool-call context among
// them) may carry one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "platform/web_window.h"

namespace kelo {

class AppHandle {
public:
    virtual ~AppHandle() = default;
    // Sends a page event ("ask-chunk", "ask-draft-reset", "kelo-progress",
    // "kelo-done") with a JSON payload. False when it could not be sent;
    // callers ignore that.
    virtual bool emit(std::string_view event, const Json& payload) = 0;
    // The folder of read-only resources installed beside the program (the
    // engine runtime lives there); none when the shell cannot name one.
    virtual std::optional<std::string> resource_dir() const = 0;
    // The window "main", looked up afresh at each call: none when it does
    // not exist (not yet, or no more). Callers keep no reference to it.
    virtual std::shared_ptr<MainWindow> main_window() const = 0;
};

// Clones of the handle are shared pointers to one application.
using SharedAppHandle = std::shared_ptr<AppHandle>;

} // namespace kelo
