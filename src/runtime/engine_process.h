// The local document engine's process: finding its folder, clearing its port
// of an earlier engine, and starting it with the active provider's settings.
// Nothing about a started engine is kept: the next clearing finds it again
// through the port. The program never talks to the engine here.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "config/providers.h"
#include "platform/app_handle.h"
#include "platform/process_spawn.h"

namespace kelo {

inline constexpr uint16_t k_engine_port = 8911;
// Set on every engine we start (and passed down by npx), so the port
// clearing stops only engines of ours, never another program on the port.
inline constexpr std::string_view k_engine_marker = "KELO_ENGINE_RUNTIME_DIR";

// Whether the file system reports a path's metadata (a file or a folder).
using PathExists = std::function<bool(const std::string& path)>;

// "kelo-engine-runtime" in the resource folder, when it holds the source
// entry and a private node runtime; else none.
std::optional<std::string> resource_engine_dir(const std::optional<std::string>& resource_folder,
                                               const PathExists& exists);
std::optional<std::string> resource_engine_dir(const AppHandle& app);

// A given candidate unchanged; else the configured folder (the value of
// KELO_ENGINE_DIR, untrimmed, or `developer_default` when it is unset or not
// UTF-8) when it holds the source entry; else none.
std::optional<std::string> engine_dir(const std::optional<std::string>& candidate,
                                      const std::optional<std::string>& configured,
                                      const std::string& developer_default, const PathExists& exists);
// The same over the live environment and the file system.
std::optional<std::string> engine_dir(const std::optional<std::string>& candidate);

// The engine's argv for its folder: the private runtime on the prebuilt
// entry, else the runtime with tsx on the source entry, else npx.
std::vector<std::string> engine_command(const std::string& folder, const PathExists& exists);

// What the engine's environment gets on top of ours: PATH (the folder's node
// runtime first, then `search_path`), PORT, the marker, then the provider's
// key, base URL and model; without a usable provider, only a DeepSeek key
// that `lookup` finds.
std::vector<EnvironmentChange> engine_environment(const std::string& folder, const Result<Json>& provider,
                                                  const VariableLookup& lookup, std::string_view search_path);

struct PortClearing {
    std::string proc_root = "/proc";
    uint16_t port = k_engine_port;
    // How long engines get to end after SIGTERM, and after SIGKILL.
    std::chrono::milliseconds term_grace{2000};
    std::chrono::milliseconds kill_grace{1000};
};

// Stops the engines of ours that listen on the port and waits (bounded) for
// them to go; a listener without the marker is left alone.
void free_engine_port(const PortClearing& options = {});

// Starts the engine from `folder` as a detached child with output to
// /dev/null, reading the provider settings now; a failed start is dropped.
void launch_engine(const std::string& folder);
// launch_engine on a thread of its own that nobody joins; returns at once.
void spawn_engine_thread(std::string folder);

// The window application's start-up: clears the port always, then starts the
// engine when a usable provider and an engine folder exist. Reports nothing.
void start_engine_at_startup(const AppHandle& app);

// A fresh engine for a deliverable job: the provider's error text unchanged,
// or "Kelo 引擎 runtime 不存在" without an engine folder; else the port is
// cleared and the engine started, without waiting for it to listen.
Result<void> restart_engine(AppHandle& app);

} // namespace kelo
