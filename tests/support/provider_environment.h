// The provider variables for one test: all nine (and the probe mock) unset,
// then the given ones set; everything restored when the scope ends. Combine
// with TempHome so `.env` and `apis.json` come from the test too.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_home.h"

namespace kelo::testing {

class ProviderEnvironment {
public:
    explicit ProviderEnvironment(const std::map<std::string, std::string>& values = {});

private:
    std::vector<std::unique_ptr<ScopedEnv>> m_variables;
};

} // namespace kelo::testing
