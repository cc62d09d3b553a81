/*
 * Supplies the lower-case words that program_launch_preflight searches for and the fixed values it
 * puts in its record.
 */
#include "agent/program_launch_texts.h"

#include <array>

namespace kelo::program_launch_texts {

namespace {

constexpr std::array<std::string_view, 7> k_launch_words = {"程序", "app", "应用", "启动", "运行", "跑起来", "打开"};
// Any of these overrides a launch word. "项目文件夹" contains "文件夹", so the shorter entry already
// matches wherever the longer one would.
constexpr std::array<std::string_view, 4> k_folder_words = {"文件夹", "目录", "项目文件夹", "源码目录"};

} // namespace

const std::string_view program_name = "openclaw";
const std::string_view schema = "kelo.program_launch_preflight.v1";
const std::string_view tool = "agent_launch";
const std::string_view mode = "gateway";
const std::span<const std::string_view> launch_words = k_launch_words;
const std::span<const std::string_view> folder_words = k_folder_words;

} // namespace kelo::program_launch_texts
