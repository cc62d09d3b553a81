/*
 * Finds the engine's folder, builds its command line and environment, and replaces any earlier
 * engine on the port. Start-up and restart both go through engine_dir, free_engine_port and
 * spawn_engine_thread, but they check the provider at different points. The launch runs on a
 * detached thread and its outcome is not passed back. No process handle is kept, so a later
 * clearing recognises an engine by its port and its environment marker.
 */
#include "runtime/engine_process.h"

#include <system_error>
#include <thread>

#include "config/provider_env.h"
#include "config/system_helpers.h"
#include "build_settings.h"
#include "common/files.h"
#include "common/text.h"
#include "platform/detached_process.h"
#include "platform/paths.h"
#include "platform/port_listeners.h"
#include "platform/process_by_pid.h"
#include "runtime/engine_process_texts.h"

namespace kelo {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view k_resource_folder_name = "kelo-engine-runtime";
constexpr std::string_view k_source_entry = "src/server.ts";
constexpr std::string_view k_prebuilt_entry = "server.mjs";
constexpr std::string_view k_runtime_folder = "node";
// The Linux name first, then the one the engine ships for Windows.
constexpr std::string_view k_runtime_names[] = {"node", "node.exe"};
constexpr std::string_view k_npx_locations[] = {"/opt/homebrew/bin/npx", "/usr/local/bin/npx", "/usr/bin/npx"};
// Pause between two looks at the port while waiting for engines to go.
constexpr std::chrono::milliseconds k_port_poll{20};

// An empty folder is the relative folder "", so its entries stay relative.
std::string inside(const std::string& folder, std::string_view name) {
    return folder.empty() ? std::string(name) : join_path(folder, name);
}

// Tries the names in array order and returns the first path that exists, so "node" wins when both
// are there.
std::optional<std::string> private_runtime(const std::string& folder, const PathExists& exists) {
    const std::string runtime_folder = inside(folder, k_runtime_folder);
    for (std::string_view name : k_runtime_names) {
        std::string runtime = join_path(runtime_folder, name);
        if (exists(runtime)) return runtime;
    }
    return std::nullopt;
}

// A process must both listen on the port and carry the marker in its environment. The list is a
// snapshot, so callers ask again after each wait.
std::vector<pid_t> marked_listeners(const PortClearing& options) {
    std::vector<pid_t> marked;
    for (pid_t pid : port_listeners(options.proc_root, options.port)) {
        if (process_environment_has(options.proc_root, pid, k_engine_marker)) marked.push_back(pid);
    }
    return marked;
}

// True once no engine of ours listens any more.
bool engines_gone_within(const PortClearing& options, std::chrono::milliseconds limit) {
    const Clock::time_point deadline = Clock::now() + limit;
    // The port is looked at before the clock, so even a zero limit gets one check. An engine
    // counts as gone once it stops listening, even if its process has not ended yet.
    while (!marked_listeners(options).empty()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(k_port_poll);
    }
    return true;
}

} // namespace

std::optional<std::string> resource_engine_dir(const std::optional<std::string>& resource_folder,
                                               const PathExists& exists) {
    if (!resource_folder) return std::nullopt;
    std::string folder = inside(*resource_folder, k_resource_folder_name);
    // Both parts are required; a folder with the source entry but no runtime gives none, and
    // engine_dir then goes on to the configured folder.
    if (exists(inside(folder, k_source_entry)) && private_runtime(folder, exists)) return folder;
    return std::nullopt;
}

std::optional<std::string> resource_engine_dir(const AppHandle& app) {
    return resource_engine_dir(app.resource_dir(), path_exists);
}

std::optional<std::string> engine_dir(const std::optional<std::string>& candidate,
                                      const std::optional<std::string>& configured,
                                      const std::string& developer_default, const PathExists& exists) {
    // Taken without asking `exists`: the callers here pass the result of resource_engine_dir,
    // which has already checked it.
    if (candidate) return candidate;
    // A value that is set but empty is still used: the folder is then "" and the entry checked is
    // the relative "src/server.ts". The developer default does not step in for it.
    const std::string folder = configured && is_valid_utf8(*configured) ? *configured : developer_default;
    if (exists(inside(folder, k_source_entry))) return folder;
    return std::nullopt;
}

std::optional<std::string> engine_dir(const std::optional<std::string>& candidate) {
    return engine_dir(candidate, env_value("KELO_ENGINE_DIR"), build::k_engine_dev_dir, path_exists);
}

std::vector<std::string> engine_command(const std::string& folder, const PathExists& exists) {
    if (std::optional<std::string> runtime = private_runtime(folder, exists)) {
        std::string prebuilt = inside(folder, k_prebuilt_entry);
        if (exists(prebuilt)) return {*runtime, std::move(prebuilt)};
        // Relative: the engine starts in its folder.
        return {*runtime, "--import", "tsx", std::string(k_source_entry)};
    }
    // The bare name stays when none of the fixed places has npx, which leaves finding it to the
    // search path.
    std::string npx = "npx";
    for (std::string_view location : k_npx_locations) {
        if (exists(std::string(location))) {
            npx = location;
            break;
        }
    }
    // Without --no-install, npx would fetch tsx from the registry and run it unasked.
    return {npx, "--no-install", "tsx", inside(folder, k_source_entry)};
}

std::vector<EnvironmentChange> engine_environment(const std::string& folder, const Result<Json>& provider,
                                                  const VariableLookup& lookup, std::string_view search_path) {
    // For the folder "/opt/engine" and the search path "/usr/bin", PATH becomes
    // "/opt/engine/node:/usr/bin", so the folder's own node is found before an installed one.
    std::vector<EnvironmentChange> changes = {
        {"PATH", utf8_lossy(inside(folder, k_runtime_folder)) + ":" + std::string(search_path)},
        {"PORT", std::to_string(k_engine_port)},
        {std::string(k_engine_marker), folder},
    };
    // A provider error does not stop the build: PATH, PORT and the marker are still returned, with
    // at most one key added.
    if (!provider) {
        if (std::optional<std::string> key = lookup("DEEPSEEK_API_KEY")) changes.push_back({"DEEPSEEK_API_KEY", *key});
        return changes;
    }
    const auto field = [&](std::string_view name) { return std::string(trim(text_or(provider.value(), name))); };
    const std::string key = field("api_key");
    const std::string base_url = field("base_url");
    const std::string model = field("model");
    const std::string id = field("id");
    // The DEEPSEEK_ names are filled for every provider, and the ARK_ or DASHSCOPE_/QWEN_ names
    // come on top. With id "ark" and key "k", both DEEPSEEK_API_KEY and ARK_API_KEY get "k", while
    // DASHSCOPE_API_KEY is not added.
    const bool ark = id == "ark";
    const bool qwen = id == "qwen";
    const auto set = [&](std::string_view name, const std::string& value, bool wanted) {
        // An empty or blank setting adds no change at all, rather than a variable with an empty
        // value.
        if (wanted && !value.empty()) changes.push_back({std::string(name), value});
    };
    set("DEEPSEEK_API_KEY", key, true);
    set("ARK_API_KEY", key, ark);
    set("DASHSCOPE_API_KEY", key, qwen);
    set("DEEPSEEK_BASE_URL", base_url, true);
    set("ARK_BASE_URL", base_url, ark);
    set("DASHSCOPE_BASE_URL", base_url, qwen);
    set("DEEPSEEK_MODEL", model, true);
    set("DEEPSEEK_STRONG_MODEL", model, true);
    set("ARK_MODEL", model, ark);
    set("QWEN_MODEL", model, qwen);
    return changes;
}

void free_engine_port(const PortClearing& options) {
    const std::vector<pid_t> engines = marked_listeners(options);
    if (engines.empty()) return;
    for (pid_t pid : engines) send_stop_signal(pid, StopSignal::terminate);
    // Bounded: at start-up this runs on the main thread.
    if (engines_gone_within(options, options.term_grace)) return;
    // Listed afresh, not reused from above: an engine that ended during the grace period is no
    // longer signalled, and its pid may by now belong to another process. With the default limits
    // the two waits add up to about 3 seconds.
    for (pid_t pid : marked_listeners(options)) send_stop_signal(pid, StopSignal::kill);
    (void)engines_gone_within(options, options.kill_grace);
}

void launch_engine(const std::string& folder) {
    // Read here, on the launcher thread, so the engine gets the settings as they are at launch,
    // not those its caller checked earlier.
    const Result<Json> provider = active_provider(WithKeys::Yes);
    const DetachedOptions options{.spawn = {
                                      .argv = engine_command(folder, path_exists),
                                      .environment = engine_environment(folder, provider, env_or_dotenv, augmented_path()),
                                      .working_folder = folder,
                                  }};
    // A failed start is dropped: the job finds no engine on the port. Its
    // error text never holds the environment, so the key stays out of logs.
    (void)spawn_detached_process(options);
}

void spawn_engine_thread(std::string folder) {
    try {
        // The folder is moved into the thread, which may outlive the caller. The std::thread
        // constructor throws system_error when no thread can be created.
        std::thread(launch_engine, std::move(folder)).detach();
    } catch (const std::system_error&) {
        // No launcher thread: treated like an engine that failed to start.
    }
}

void start_engine_at_startup(const AppHandle& app) {
    // Comes before the provider check, so an engine left from an earlier run is stopped even when
    // no new one can be started.
    free_engine_port();
    if (!active_provider(WithKeys::Yes)) return;
    if (std::optional<std::string> folder = engine_dir(resource_engine_dir(app))) spawn_engine_thread(*folder);
}

Result<void> restart_engine(AppHandle& app) {
    const Result<Json> provider = active_provider(WithKeys::Yes);
    if (!provider) return provider.error();
    const std::optional<std::string> folder = engine_dir(resource_engine_dir(app));
    if (!folder) return make_error(std::string(engine_texts::engine_missing));
    // Reached only after both checks passed, so a refused restart leaves the running engine alone.
    // It must precede the spawn, because the new engine carries the same marker and would be
    // stopped too.
    free_engine_port();
    spawn_engine_thread(*folder);
    // Success means the launch was handed over, not that the engine runs.
    return Result<void>::success();
}

} // namespace kelo
