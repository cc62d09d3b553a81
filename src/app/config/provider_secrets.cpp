#include "app/config/provider_secrets.h"

namespace kelo {

// FIXME: interim body until the provider list lands.
std::vector<std::string> configured_provider_keys() { return {}; }

} // namespace kelo
