// What the agent and the runtime need of the application: sending events to
// the page and finding its resource folder. The window shell implements it;
// headless and child runs pass none. It sits with the platform layer so that
// every layer (the tool-call context among them) may carry one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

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
};

// Clones of the handle are shared pointers to one application.
using SharedAppHandle = std::shared_ptr<AppHandle>;

} // namespace kelo
