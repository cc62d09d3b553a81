// What the agent needs of the application: sending events to the page.
// The window shell implements it; headless and child runs pass none. It
// sits with the platform layer so that every layer may carry one.
#pragma once

#include <memory>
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
};

// Clones of the handle are shared pointers to one application.
using SharedAppHandle = std::shared_ptr<AppHandle>;

} // namespace kelo
