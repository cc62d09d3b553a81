/*
 * Holds the answers and error fragments that the launch code completes with fill_slots or by
 * appending the system's text. Since slots are filled by position, moving or adding a "{}" means
 * changing the value list at each call as well. Success texts carry "verified.ok=true" and failure
 * texts start with the tool's name, so these parts work as a format and not just as wording.
 */
#include "tool_impls/agent_texts.h"

namespace kelo::agent_texts {

const std::string_view discover_name_empty = "agent_discover_failed:agent_name_empty";
const std::string_view discovery_schema = "kelo.agent_discovery.v1";
const std::string_view next_launch = "如果 local 有 installed/ready 候选,用 agent_launch 启动";
const std::string_view next_confirm = "如果只有 remote 候选,先向用户确认官方来源和安装命令,再用确认卡执行安装";
const std::string_view next_register = "安装后登记启动命令和健康检查";
const std::string_view launch_name_empty = "agent_launch_failed:agent_name_empty";
// Slots: the name as the caller gave it, the resolved command path, the pid, the log path.
const std::string_view command_started = "打开了 {}(已启动命令:{},pid:{},log:{};verified.ok=true)";
// The reason slot takes the error of spawn_detached_logged, itself built from the start errors
// further down.
const std::string_view command_start_failed = "agent_launch_failed:command_start_failed;name:{};reason:{};next:agent_discover";
const std::string_view app_opened = "打开了 {}(已验证打开 app:{};verified.ok=true)";
const std::string_view app_open_failed = "agent_launch_failed:app_open_failed;name:{};program_path:{};next:agent_discover";
// Answers two cases: a name that is not plain, which is refused, and a plain name found neither on
// PATH nor as a bundle, which is a failure.
const std::string_view agent_not_installed = "agent_launch_failed:agent_not_installed;name:{};next:先调用 agent_discover 查找本地/官方安装渠道,确认后再安装部署";
const std::string_view program_name_empty = "open_program_failed:program_name_empty";
const std::string_view unknown_program = "open_program_failed:unknown_program:{};next:请先登记这个程序的启动配方";
// The slot takes the matching pgrep line, pid first, as the evidence that it runs.
const std::string_view openclaw_running = "打开了 OpenClaw(已验证进程运行:{};verified.ok=true)";
const std::string_view openclaw_app_opened = "打开了 OpenClaw(已验证打开 app:{};verified.ok=true)";
const std::string_view openclaw_app_open_failed = "open_program_failed:openclaw_app_open_failed;program_path:{}";
const std::string_view openclaw_cli_started = "打开了 OpenClaw(已启动 openclaw gateway,pid:{},log:{};verified.ok=true)";
const std::string_view openclaw_cli_start_failed = "open_program_failed:openclaw_cli_start_failed;reason:{};log:{}";
// The slot is the folder where the checkout is looked for, so a clone made there is found by the
// next call.
const std::string_view openclaw_missing = "open_program_failed:openclaw_missing;reason:没有找到 OpenClaw app/CLI/源码;next:npm install -g openclaw@latest 或 git clone OpenClaw 到 {}";
const std::string_view openclaw_source_invalid = "open_program_failed:openclaw_source_invalid;program_path:{};next:确认这是 OpenClaw 程序源码,不是普通文件夹";
// The second slot takes openclaw_setup_hint already filled with the folder; the same holds for the
// two other "openclaw_not_ready" texts, which differ in their reason.
const std::string_view openclaw_dependencies_missing = "open_program_failed:openclaw_not_ready;reason:dependencies_missing;program_path:{};next:{}";
const std::string_view openclaw_launch_disabled = "open_program_failed:openclaw_not_ready;reason:test_real_launch_disabled;program_path:{};next:{}";
const std::string_view openclaw_pnpm_started = "打开了 OpenClaw(已启动 pnpm gateway:watch,pid:{},log:{};verified.ok=true)";
const std::string_view openclaw_corepack_started = "打开了 OpenClaw(已启动 corepack pnpm gateway:watch,pid:{},log:{};verified.ok=true)";
// The reason comes first here and the log path second, while the started texts put the pid first.
const std::string_view openclaw_source_start_failed = "open_program_failed:openclaw_source_start_failed;reason:{};log:{}";
const std::string_view openclaw_pnpm_missing = "open_program_failed:openclaw_not_ready;reason:pnpm_missing;program_path:{};next:{}";
const std::string_view openclaw_setup_hint = "cd {} && corepack pnpm install && corepack pnpm openclaw setup && corepack pnpm gateway:watch";
// This text and the next three have no slot: the system's message is appended straight after the
// colon.
const std::string_view log_folder_failed = "建日志目录失败:";
const std::string_view log_open_failed = "打开日志失败:";
const std::string_view log_duplicate_failed = "复制日志句柄失败:";
const std::string_view start_failed = "启动失败:";
// Takes the exit status, and the next text the signal number; both become the reason of a failed
// start.
const std::string_view exited_at_once = "启动后立即退出:exit {}";
const std::string_view signalled_at_once = "启动后立即退出:signal {}";

} // namespace kelo::agent_texts
