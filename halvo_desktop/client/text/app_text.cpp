/*
 * Turns Chinese interface texts, and some short codes such as "success", into English while the
 * app runs in English, and hands them back untouched otherwise. A translation first tries an exact
 * lookup in a hash built from the flat list, then walks an ordered list of patterns for texts that
 * carry names or numbers; the first match writes the result from its captures. Several formatters
 * call the translation again for a captured part, so nested messages are resolved from the outside
 * in. The tables are built once, on first use, while the language choice is read afresh on each
 * call.
 */
#include "client/text/app_text.h"

#include <QHash>
#include <QRegularExpression>

#include "client/runtime/halvo_core_runtime.h"
#include "client/text/app_localizations.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Stands for the core locator's not-ready message, which has one home.
constexpr char16_t kNotReadyKey[] = u"\0not-ready";

// Key, English, key, English, ...
constexpr const char16_t* kEnglishList[] = {
    u"Agent", u"Agent",
    u"agent", u"Agent",
    u"user", u"You",
    u"system", u"System",
    u"系统", u"System",
    u"success", u"Succeeded",
    u"failed", u"Failed",
    u"running", u"Running",
    u"pending", u"Pending",
    u"low", u"Low",
    u"medium", u"Medium",
    u"high", u"High",
    u"刷新", u"Refresh",
    u"刷新资产", u"Refresh assets",
    u"刷新服务器列表", u"Refresh server list",
    u"新增服务器", u"Add server",
    u"服务器", u"Servers",
    u"服务器资产", u"Server assets",
    u"App 运行时扫描", u"App runtime scan",
    u"关闭后不继续定时任务", u"Scheduled tasks stop when the app closes",
    u"全部", u"All",
    u"正常", u"Healthy",
    u"注意", u"Warning",
    u"异常", u"Critical",
    u"离线", u"Offline",
    u"全部客户", u"All customers",
    u"全部项目", u"All projects",
    u"全部环境", u"All environments",
    u"全部操作者", u"All actors",
    u"全部操作", u"All operations",
    u"全部状态", u"All statuses",
    u"全部风险", u"All risks",
    u"卡片", u"Cards",
    u"列表", u"List",
    u"分组", u"Groups",
    u"清空筛选", u"Clear filters",
    u"正在加载...", u"Loading...",
    u"正在加载本地资产...", u"Loading local assets...",
    u"本地服务暂未就绪，当前显示内置样例数据。", u"Local services are unavailable. Showing built-in demo data.",
    kNotReadyKey, u"Local services are unavailable. Check that the app package is complete or, in development, that the core's build tool CMake is installed.",
    u"哈沃需要一个大模型引擎来理解你的指令。可填入自己的 API Key，或连接本地已安装的 Claude Code / Codex CLI。", u"Halvo needs an AI engine to understand your instructions. Add your own API key or connect a local Claude Code or Codex CLI installation.",
    u"AI 定时扫描已开启", u"AI scheduled scan is on",
    u"AI 定时扫描已关闭", u"AI scheduled scan is off",
    u"暂无服务器资产", u"No server assets",
    u"没有匹配的服务器", u"No matching servers",
    u"内存", u"Memory",
    u"磁盘", u"Disk",
    u"日志", u"Logs",
    u"服务", u"Services",
    u"服务清单", u"Service inventory",
    u"新增服务", u"Add service",
    u"正在加载服务清单...", u"Loading service inventory...",
    u"暂无服务清单", u"No services registered",
    u"未配置", u"Not configured",
    u"秒", u"seconds",
    u"全部服务器", u"All servers",
    u"全部类型", u"All types",
    u"操作超时", u"Operation timeout",
    u"日志行数", u"Log lines",
    u"对当前页面所有服务卡片的后续操作生效。", u"Applies to later actions on every service card on this page.",
    u"单次 SSH 命令的最长等待，1 - 3600。", u"Maximum wait time for a single SSH command: 1–3600.",
    u"查看日志时 tail -n 的行数，1 - 2000。", u"Number of lines used by tail -n when viewing logs: 1–2000.",
    u"服务操作超时秒数需要在 1 到 3600 之间。", u"Service operation timeout must be between 1 and 3600 seconds.",
    u"服务日志行数需要在 1 到 2000 之间。", u"Service log lines must be between 1 and 2000.",
    u"操作超时需要在 1 到 3600 秒之间。", u"Operation timeout must be between 1 and 3600 seconds.",
    u"日志行数需要在 1 到 2000 之间。", u"Log lines must be between 1 and 2000.",
    u"先为服务器登记 systemd、Docker、PM2 或自定义脚本服务。", u"Register a systemd, Docker, PM2 or custom script service for a server first.",
    u"调整搜索词、服务器或服务类型后再查看。", u"Change the search, server or service type and try again.",
    u"请先创建服务器，再为服务器登记服务。", u"Create a server first, then register its services.",
    u"例如 nginx", u"For example nginx",
    u"选择服务类型", u"Select service type",
    u"可留空", u"Optional",
    u"补充服务说明", u"Describe the service",
    u"请输入服务名称", u"Enter a service name",
    u"端口范围 0-65535", u"Port must be between 0 and 65535",
    u"启动服务", u"Start service",
    u"停止服务", u"Stop service",
    u"重启服务", u"Restart service",
    u"启动", u"Start",
    u"停止", u"Stop",
    u"重启", u"Restart",
    u"端口监听", u"Listening ports",
    u"确认高风险服务操作", u"Confirm high-risk service action",
    u"操作设置（超时、日志行数）", u"Operation settings (timeout, log lines)",
    u"高危操作（启动 / 停止 / 重启）", u"High-risk actions (start / stop / restart)",
    u"扫描", u"Scan",
    u"设置", u"Settings",
    u"操作日志", u"Operation logs",
    u"操作审计", u"Operation audit",
    u"客户与项目", u"Customers & projects",
    u"扫描缓存", u"Scan cache",
    u"扫描历史", u"Scan history",
    u"扫描任务", u"Scan jobs",
    u"最近指标", u"Recent metrics",
    u"手动", u"Manual",
    u"轻量", u"Light",
    u"深度", u"Deep",
    u"记录中", u"Recording",
    u"手动扫描", u"Manual scan",
    u"目标服务器", u"Target server",
    u"扫描类型", u"Scan type",
    u"搜索名称 / IP / 标签 / 客户", u"Search name / IP / tag / customer",
    u"搜索客户、项目、联系人或说明", u"Search customers, projects, contacts or notes",
    u"搜索服务器、扫描类型、状态、错误、负载或采集时间", u"Search servers, scan types, statuses, errors, load or collection times",
    u"搜索服务器、服务、告警类型、消息或确认人", u"Search servers, services, alert types, messages or acknowledgers",
    u"搜索服务器、操作者、命令、路径、输出或原因", u"Search servers, actors, commands, paths, output or reasons",
    u"搜索服务、服务器、端口、路径、命令或备注", u"Search services, servers, ports, paths, commands or notes",
    u"搜索名称、IP、客户、项目、标签或服务", u"Search names, IPs, customers, projects, tags or services",
    u"选择目标服务器", u"Select target server",
    u"选择扫描类型", u"Select scan type",
    u"选择服务器", u"Select server",
    u"选择客户", u"Select customer",
    u"选择项目", u"Select project",
    u"选择环境", u"Select environment",
    u"名称", u"Name",
    u"标签", u"Tags",
    u"备注", u"Notes",
    u"客户", u"Customer",
    u"项目", u"Project",
    u"环境", u"Environment",
    u"认证方式", u"Authentication",
    u"SSH 用户名", u"SSH username",
    u"SSH 密码", u"SSH password",
    u"SSH 端口", u"SSH port",
    u"服务名称", u"Service name",
    u"服务类型", u"Service type",
    u"端口", u"Port",
    u"部署目录", u"Deploy path",
    u"日志路径", u"Log path",
    u"状态命令", u"Status command",
    u"启动命令", u"Start command",
    u"停止命令", u"Stop command",
    u"重启命令", u"Restart command",
    u"客户名称", u"Customer name",
    u"联系人", u"Contact",
    u"所属客户", u"Customer",
    u"所属服务器", u"Server",
    u"项目名称", u"Project name",
    u"项目描述", u"Project description",
    u"暂无扫描缓存", u"No scan cache",
    u"没有匹配的扫描记录", u"No matching scan records",
    u"SSH 终端", u"SSH terminal",
    u"SFTP 文件", u"SFTP files",
    u"暂无 SSH 标签", u"No SSH tabs",
    u"暂无 SFTP 标签", u"No SFTP tabs",
    u"传输状态", u"Transfer status",
    u"暂无文件传输任务", u"No file transfers",
    u"清理已完成", u"Clear completed",
    u"本机", u"Local",
    u"目标机器", u"Target machine",
    u"连接中", u"Connecting",
    u"已连接", u"Connected",
    u"已断开", u"Disconnected",
    u"连接失败", u"Connection failed",
    u"未选择", u"Not selected",
    u"请选择服务器", u"Select a server",
    u"重新连接", u"Reconnect",
    u"上传", u"Upload",
    u"下载", u"Download",
    u"传输中", u"Transferring",
    u"已完成", u"Completed",
    u"失败", u"Failed",
    u"告警", u"Alerts",
    u"暂无告警", u"No alerts",
    u"暂无审计日志", u"No audit logs",
    u"没有匹配的审计记录", u"No matching audit records",
    u"没有匹配的告警", u"No matching alerts",
    u"没有匹配的客户或项目", u"No matching customers or projects",
    u"清空搜索", u"Clear search",
    u"清空审计搜索", u"Clear audit search",
    u"清空审计筛选", u"Clear audit filters",
    u"刷新审计日志", u"Refresh audit logs",
    u"刷新客户项目", u"Refresh customers and projects",
    u"清空客户项目搜索", u"Clear customer and project search",
    u"清空客户项目筛选", u"Clear customer and project filters",
    u"编辑客户", u"Edit customer",
    u"删除客户", u"Delete customer",
    u"编辑项目", u"Edit project",
    u"删除项目", u"Delete project",
    u"清空扫描搜索", u"Clear scan search",
    u"清空扫描筛选", u"Clear scan filters",
    u"刷新告警", u"Refresh alerts",
    u"清空告警搜索", u"Clear alert search",
    u"清空告警筛选", u"Clear alert filters",
    u"确认告警", u"Acknowledge alert",
    u"标记恢复", u"Mark resolved",
    u"刷新服务", u"Refresh services",
    u"编辑服务", u"Edit service",
    u"删除服务", u"Delete service",
    u"查看状态", u"View status",
    u"查看日志", u"View logs",
    u"查看端口监听", u"View listening ports",
    u"查看部署目录", u"View deploy path",
    u"清空服务搜索", u"Clear service search",
    u"清空服务筛选", u"Clear service filters",
    u"刷新单台状态", u"Refresh this server",
    u"关闭详情", u"Close details",
    u"管理服务", u"Manage services",
    u"复制", u"Copy",
    u"复制全部", u"Copy all",
    u"Agent 快捷操作", u"Agent quick actions",
    u"清除上下文", u"Clear context",
    u"暂无项目", u"No projects",
    u"暂无客户与项目", u"No customers or projects",
    u"暂无服务", u"No services",
    u"没有匹配的服务", u"No matching services",
    u"正在加载客户与项目...", u"Loading customers and projects...",
    u"正在加载扫描缓存...", u"Loading scan cache...",
    u"正在加载服务器列表...", u"Loading server list...",
    u"正在加载告警...", u"Loading alerts...",
    u"正在加载操作日志...", u"Loading operation logs...",
    u"刷新设置", u"Refresh settings",
    u"退出登录", u"Sign out",
    u"确定要退出当前账号吗？本机保存的登录凭据将被清除。", u"Sign out of this account? The credentials stored on this device will be removed.",
    u"应用设置", u"App settings",
    u"高级设置", u"Advanced settings",
    u"外观", u"Appearance",
    u"安全策略", u"Security policy",
    u"扫描配置", u"Scan configuration",
    u"从服务器页面点击 SSH 按钮，即可为对应服务器打开终端标签。", u"Click SSH on the servers page to open a terminal tab for that server.",
    u"从服务器卡片点击 SFTP 后，会自动打开对应服务器的文件标签。", u"Click SFTP on a server card to open a file tab for that server.",
    u"本地目录为空或没有访问权限", u"The local folder is empty or cannot be accessed",
    u"授权本机目录", u"Grant folder access",
    u"远端目录为空", u"The remote folder is empty",
    u"关闭标签", u"Close tab",
    u"选择本机目录", u"Choose local folder",
    u"返回上级", u"Up one level",
    u"打开目录", u"Open folder",
    u"上传到远端", u"Upload to remote",
    u"下载到本机", u"Download to this computer",
    u"删除远端文件", u"Delete remote file",
    u"引用", u"Reference",
    u"跳板", u"Jump host",
    u"真实密钥仅写入哈沃本地加密保险库，界面不回读明文。", u"Secrets are stored only in Halvo's local encrypted vault and cannot be read back here.",
    u"新增项目", u"Add project",
    u"新增客户", u"Add customer",
    u"取消", u"Cancel",
    u"保存", u"Save",
    u"关闭", u"Close",
    u"删除", u"Delete",
    u"编辑", u"Edit",
    u"类型", u"Type",
    u"状态", u"Status",
    u"开始", u"Started",
    u"耗时", u"Duration",
    u"未记录", u"Not recorded",
    u"未绑定客户", u"No customer",
    u"未绑定项目", u"No project",
    u"检查入口服务状态", u"Check entry service status",
    u"发布后重启服务", u"Restart service after release",
    u"上传预发部署包", u"Upload staging package",
    u"清理旧部署目录", u"Clean up old deploy folders",
    u"目录", u"Folder",
    u"操作设置", u"Operation settings",
    u"记忆", u"Memory",
    u"引擎设置", u"Engine settings",
    u"新增引擎", u"Add engine",
    u"引擎管理", u"Engine management",
    u"接入智能引擎", u"Connect an AI engine",
    u"接入引擎", u"Connect engine",
    u"当前引擎", u"Current engine",
    u"切换引擎", u"Switch engine",
    u"测试", u"Test",
    u"本地 CLI", u"Local CLI",
    u"显示名称", u"Display name",
    u"模型名称", u"Model name",
    u"扫描本地环境", u"Scan local environment",
    u"选择", u"Select",
    u"哈沃的记忆", u"Agent memory",
    u"暂无记忆。", u"No memories yet.",
    u"全局", u"Global",
    u"你", u"You",
    u"错误", u"Error",
    u"执行", u"Run",
    u"继续", u"Continue",
    u"拒绝", u"Reject",
    u"自动", u"Auto",
    u"成功", u"Succeeded",
    u"已拒绝", u"Rejected",
    u"高", u"High",
    u"中", u"Medium",
    u"低", u"Low",
    u"预览", u"Preview",
    u"清空", u"Clear",
    u"收起", u"Collapse",
    u"展开", u"Expand",
    u"给哈沃下达指令，例如：在 prod-api-01 上查看负载", u"Ask Agent anything, for example: check the load on prod-api-01",
    u"给哈沃下达指令…", u"Ask Agent for help…",
    u"哈沃", u"Agent",
    u"执行出错", u"Execution failed",
    u"请先确认或拒绝当前步骤", u"Approve or reject the waiting step first",
    u"已停止", u"Stopped",
    u"本地服务已退出，已重新开始会话", u"The local service stopped; a new session has started",
    u"会话已失效，已重新开始会话", u"The session was lost; a new session has started",
    u"新会话", u"New session",
    u"本地服务已退出", u"The local service stopped",
    u"本地服务无法启动", u"The local service could not start",
    u"本地服务无响应", u"The local service did not respond",
    u"本地服务返回了无法识别的内容", u"The local service sent an unreadable reply",
    u"未知错误", u"Unknown error",
    u"点击右上角“新增服务器”写入第一台服务器。", u"Use “Add server” at the top right to add your first server.",
    u"未分配客户", u"Unassigned customer",
    u"筛选", u"Filter",
    u"更多操作", u"More actions",
    u"未分配项目", u"Unassigned project",
    u"发送", u"Send",
    u"贴到 SSH", u"Paste to SSH",
    u"中间未打开 SSH 终端", u"No SSH terminal is open",
    u"显示 IP", u"Show IP",
    u"隐藏 IP", u"Hide IP",
    u"资产", u"Assets",
    u"资产 CMDB", u"Assets CMDB",
    u"服务器列表", u"Server list",
    u"服务列表", u"Service list",
    u"审计", u"Audit",
    u"运行信息", u"Runtime",
    u"资源状态", u"Resources",
    u"终端", u"Terminal",
    u"文件夹", u"Folder",
    u"系统负载", u"System load",
    u"等待扫描数据", u"Waiting for scan data",
    u"磁盘容量", u"Disk capacity",
    u"内存容量", u"Memory capacity",
    u"监控", u"Monitoring",
    u"未扫描", u"Not scanned",
    u"待扫描", u"Awaiting scan",
    u"已关闭", u"Off",
    u"已启用", u"On",
    u"最近连接", u"Recent connections",
    u"最近操作", u"Recent operations",
    u"最近扫描", u"Recent scans",
    u"操作入口", u"Actions",
    u"基础信息", u"Basic information",
    u"SSH 用户", u"SSH user",
    u"进入 SSH 终端", u"Open an SSH terminal",
    u"进入 SFTP 文件操作", u"Open SFTP files",
    u"记录一次手动扫描任务", u"Record a manual scan job",
    u"编辑服务器资产信息", u"Edit server details",
    u"查看服务器操作时间线", u"View the server's operation timeline",
    u"删除服务器资产", u"Delete server",
    u"后续手动扫描、轻量扫描和 Agent 操作前后扫描都会写入这里。", u"Manual scans, light scans and the scans around Agent actions are recorded here.",
    u"后续 SSH、SFTP、服务操作都会写入这里，CLI 也可通过 audit record 写入记录。", u"SSH, SFTP and service actions are recorded here; the CLI can add records with audit record.",
    u"创建客户后再创建项目，服务器资产即可绑定到对应层级。", u"Create a customer, then its projects; servers can then be assigned to them.",
    u"正在思考", u"Thinking",
    u"查询服务器列表", u"List servers",
    u"查询服务器状态", u"Get server status",
    u"查询服务列表", u"List services",
    u"扫描服务器", u"Scan server",
    u"执行命令", u"Run command",
    u"记下记忆", u"Remember",
    u"忘掉记忆", u"Forget",
    u"先选择客户可缩小项目范围", u"Choose a customer first to narrow the projects",
    u"启用监控", u"Enable monitoring",
    u"密码仅写入本地加密保险库，不会保存到服务器表", u"The password is stored only in the local encrypted vault, never in the server table",
    u"密码或 SSH 私钥认证都会使用这个用户名", u"Password and SSH key sign-in both use this username",
    u"密码登录", u"Password",
    u"SSH 私钥", u"SSH private key",
    u"暂不配置", u"Not now",
    u"暂不绑定客户", u"No customer for now",
    u"暂不绑定项目", u"No project for now",
    u"用英文逗号分隔，例如 nginx,prod", u"Separate with commas, for example nginx,prod",
    u"认证信息仅由此服务器使用，并写入本地加密保险库", u"Credentials are used only by this server and stored in the local encrypted vault",
    u"选择服务器登录方式", u"Choose how to sign in to the server",
    u"输入服务器 SSH 登录密码", u"Enter the server's SSH password",
    u"补充服务器说明", u"Describe the server",
    u"点击关闭", u"Click to dismiss",
    // Dialogs, confirmations, the agent chat and its panel's dialogs, quick prompts, the SFTP tab.
    u"例如 蓝海零售", u"For example Blue Ocean Retail",
    u"联系人姓名或邮箱", u"Contact name or email",
    u"补充客户说明", u"Describe the customer",
    u"请输入客户名称", u"Enter a customer name",
    u"请先创建客户，再为客户创建项目。", u"Create a customer first, then add its projects.",
    u"例如 电商主站", u"For example Online store",
    u"补充项目说明", u"Describe the project",
    u"请输入项目名称", u"Enter a project name",
    u"调整客户、项目、联系人或说明关键词后再查看。", u"Change the customer, project, contact or note keywords and try again.",
    u"调整搜索词、操作类型、状态或风险等级后再查看。", u"Change the search, operation type, status or risk level and try again.",
    u"调整搜索词、服务器、扫描类型或状态后再查看。", u"Change the search, server, scan type or status and try again.",
    u"调整搜索词、客户、项目、环境或状态筛选后再查看。", u"Change the search, customer, project, environment or status filters and try again.",
    u"确认删除", u"Delete",
    u"确认删除客户", u"Delete customer?",
    u"确认删除项目", u"Delete project?",
    u"确认删除服务器", u"Delete server?",
    u"确认删除服务", u"Delete service?",
    u"确认启动", u"Confirm start",
    u"确认停止", u"Confirm stop",
    u"确认重启", u"Confirm restart",
    u"确认高风险 SFTP 操作", u"Confirm high-risk SFTP action",
    u"编辑服务器", u"Edit server",
    u"留空将保留当前认证信息；输入新密码会替换它", u"Leave empty to keep the current credentials; a new password replaces them",
    u"留空将保留当前认证信息；输入新私钥会替换它", u"Leave empty to keep the current credentials; a new private key replaces them",
    u"私钥仅写入本地加密保险库，不会保存到服务器表", u"The private key is stored only in the local encrypted vault, never in the server table",
    u"SSH 私钥文件", u"SSH private key file",
    u"选择文件后会读取并校验，也可以在下方直接粘贴", u"A chosen file is read and checked; you can also paste the key below",
    u"选择 SSH 私钥文件", u"Choose SSH private key file",
    u"读取 SSH 私钥文件", u"Read SSH private key file",
    u"粘贴 SSH 私钥内容", u"Paste the SSH private key",
    u"保存后将删除这台服务器已保存的认证信息。", u"Saving removes the credentials stored for this server.",
    u"可在之后编辑服务器时配置认证信息。", u"You can add credentials later by editing the server.",
    u"请选择或输入私钥文件路径", u"Choose or enter a private key file path",
    u"请输入服务器名称", u"Enter a server name",
    u"请输入 Host 或 IP", u"Enter a host or IP",
    u"端口范围 1-65535", u"Port must be between 1 and 65535",
    u"请选择环境", u"Select an environment",
    u"请输入 SSH 用户名", u"Enter an SSH username",
    u"请输入 SSH 登录密码", u"Enter the SSH password",
    u"请选择或粘贴 SSH 私钥", u"Choose or paste an SSH private key",
    u"选到的是 SSH 公钥，请选择不带 .pub 的私钥文件。", u"This is an SSH public key; choose the private key file without .pub.",
    u"未识别到 SSH 私钥内容，请粘贴完整私钥文本。", u"No SSH private key found; paste the whole private key text.",
    u"私钥内容不完整，缺少 END PRIVATE KEY。", u"The private key is incomplete: END PRIVATE KEY is missing.",
    u"文件超过 1 MiB，不是 SSH 私钥", u"The file is larger than 1 MiB and is not an SSH private key",
    u"不是有效的 UTF-8 文本", u"Not valid UTF-8 text",
    u"脚本", u"Script",
    u"对话", u"Conversation",
    u"捕获的 SSH 输出", u"Captured SSH output",
    u"…(已截断)", u"…(truncated)",
    u"服务不存在", u"Service not found",
    u"服务器不存在", u"Server not found",
    u"(未命名引擎)", u"(unnamed engine)",
    u"编辑引擎", u"Edit engine",
    u"删除引擎", u"Delete engine",
    u"引擎已更新", u"Engine updated",
    u"引擎已接入", u"Engine connected",
    u"例如 我的Claude", u"For example My Claude",
    u"例如 https://api.deepseek.com/v1 / https://api.anthropic.com", u"For example https://api.deepseek.com/v1 / https://api.anthropic.com",
    u"例如 claude-sonnet-4-6 / gpt-5", u"For example claude-sonnet-4-6 / gpt-5",
    u"已配置（留空则保持不变）", u"Configured (leave empty to keep it)",
    u"API Key（仅存于哈沃本地加密保险库）", u"API key (stored only in Halvo's local encrypted vault)",
    u"CLI 可执行路径", u"CLI executable path",
    u"接入并启用", u"Connect and enable",
    u"未在本机发现 Claude Code / Codex CLI", u"No Claude Code or Codex CLI found on this computer",
    u"哈沃每轮都会读取这些记忆来避免重复试错。它会在解决稳定问题后主动 remember；这里可以查看或清理。", u"Agent reads these memories every round to avoid repeating mistakes. It remembers on its own after solving a lasting problem; review or remove them here.",
    u"删除记忆", u"Delete memory",
    u"扫一下这台", u"Scan this server",
    u"看最近告警", u"Recent alerts",
    u"列出这台的服务", u"List its services",
    u"进 SSH 排查", u"Troubleshoot over SSH",
    u"看最近日志", u"Recent logs",
    u"看状态", u"Check status",
    u"改启动命令", u"Change start command",
    u"分析根因", u"Find the root cause",
    u"标记已处理", u"Mark handled",
    u"看关联的 server", u"Related server",
    u"抑制 1h", u"Silence for 1h",
    u"重新扫一次", u"Scan again",
    u"对比上次结果", u"Compare with the last scan",
    u"跳到这台 server", u"Go to this server",
    u"同 trace 的所有操作", u"All operations in this trace",
    u"这个 operator 今天做了什么", u"This operator's actions today",
    u"重放这条命令", u"Replay this command",
    u"复制为新条目", u"Copy as a new entry",
    u"看挂在下面的资源", u"Resources under it",
    u"对 server_id={server_id}（{server_name}）做一次轻量扫描", u"Run a light scan on server_id={server_id} ({server_name})",
    u"列出 server_id={server_id} 最近 24h 的告警", u"List the alerts of server_id={server_id} in the last 24h",
    u"列出 server_id={server_id} 上登记的所有服务", u"List all services registered on server_id={server_id}",
    u"我准备在 server_id={server_id} 排查问题，先看一下连通性和负载", u"I am about to troubleshoot server_id={server_id}; check its connectivity and load first",
    u"重启 server_id={server_id} 上的 service_name={service_name}", u"Restart service_name={service_name} on server_id={server_id}",
    u"查看 server_id={server_id} 上 service_name={service_name} 的最近 200 行日志", u"Show the last 200 log lines of service_name={service_name} on server_id={server_id}",
    u"查看 server_id={server_id} 上 service_name={service_name} 的运行状态", u"Show the status of service_name={service_name} on server_id={server_id}",
    u"我想修改 service_name={service_name}（server_id={server_id}）的启动命令", u"I want to change the start command of service_name={service_name} (server_id={server_id})",
    u"分析告警 id={alert_id}（{brief}）的可能根因，并给出建议", u"Find the likely root cause of alert id={alert_id} ({brief}) and suggest what to do",
    u"标记告警 id={alert_id} 为已处理", u"Mark alert id={alert_id} as handled",
    u"查看告警 id={alert_id} 所在 server_id={server_id} 的当前状态", u"Show the current status of server_id={server_id}, where alert id={alert_id} was raised",
    u"将与告警 id={alert_id} 同类型的告警抑制 1 小时", u"Silence alerts of the same type as alert id={alert_id} for 1 hour",
    u"对 server_id={server_id} 重新做一次轻量扫描", u"Run another light scan on server_id={server_id}",
    u"把扫描 id={scan_id} 和上一次同 server 的扫描结果做对比", u"Compare scan id={scan_id} with the previous scan of the same server",
    u"帮我看一下 server_id={server_id} 的整体状态", u"Show me the overall status of server_id={server_id}",
    u"列出 trace_id={trace_id} 下的所有操作", u"List all operations under trace_id={trace_id}",
    u"列出 operator={operator} 今天所有操作", u"List all operations by operator={operator} today",
    u"我想在 server_id={server_id} 上重放命令: {command}（高危，需确认）", u"I want to replay this command on server_id={server_id}: {command} (high risk, needs confirmation)",
    u"帮我以 {entity_type} id={entity_id} 为模板新建一个", u"Create a new one from {entity_type} id={entity_id} as a template",
    u"列出 {entity_type} id={entity_id} 下挂的所有资源", u"List all resources under {entity_type} id={entity_id}",
    u"本机文件", u"Local files",
    u"远端文件", u"Remote files",
    u"传输进度", u"Transfer progress",
    u"请选择服务器。", u"Select a server.",
    u"load 未记录", u"load not recorded",
    u"uptime 未记录", u"uptime not recorded",
    u"本地", u"Local",
    // Accessibility: names of controls that show only an icon.
    u"搜索", u"Search",
    // Failures told in the app's words.
    u"本地服务出错，操作未完成。", u"The local service failed; the operation did not complete.",
    u"本地服务繁忙，请稍后重试。", u"The local service is busy. Try again in a moment.",
    u"本地服务与应用版本不一致，请更新应用。", u"The local service does not match this version of the app. Update the app.",
    u"本地服务无法读取这次请求。", u"The local service could not read this request.",
    u"本地服务暂未就绪，无法打开 SSH/PTY。", u"Local services are unavailable; an SSH terminal cannot be opened.",
    u"记录不存在，可能已被删除。", u"The record does not exist; it may have been deleted.",
    u"已有相同的记录，未保存。", u"A matching record already exists; nothing was saved.",
    u"关联的记录不存在或仍在使用，未保存。", u"A related record is missing or still in use; nothing was saved.",
    u"本地数据库正忙，请稍后重试。", u"The local database is busy. Try again in a moment.",
    u"磁盘空间不足，本地数据未能写入。", u"The disk is full; local data could not be written.",
    u"无法读写本地数据库，请检查数据目录与磁盘。", u"The local database cannot be read or written. Check the data folder and the disk.",
    u"本地数据库操作失败。", u"A local database operation failed.",
    u"(无输出)", u"(no output)",
};

// Pairs an anchored expression with the function that writes the English from its captures. format
// is a plain function pointer, so a lambda given here must not capture anything; what it needs has
// to come from the match or from statics.
struct TranslationPattern {
    QRegularExpression expression;
    QString (*format)(const QRegularExpressionMatch& match);
};

// The patterns are written with ECMAScript's meaning, which QRegularExpression
// (PCRE2) does not share: "$" would also match before a final line feed, "\s"
// lacks some Unicode spaces, the dot's line terminators differ and "\d" takes
// other digits once Unicode properties are on. Spell each construct out.
QRegularExpression ecmaScript(QString pattern) {
    // The next line cuts off the first and last character without looking at them, so a pattern
    // lacking these anchors would lose real characters. The check works only in builds that keep
    // Q_ASSERT.
    Q_ASSERT(pattern.startsWith(u'^') && pattern.endsWith(u'$'));
    // Taking size minus 2 characters from position 1 drops both anchors: "^失败 (\d+)$" becomes
    // "\A失败 (\d+)\z" here and "\A失败 ([0-9]+)\z" after the next step.
    pattern = u"\\A"_s + pattern.mid(1, pattern.size() - 2) + u"\\z"_s;
    // These steps replace plain text and do not parse the pattern. They do not disturb one
    // another, because no replacement contains a construct that a later step looks for.
    pattern.replace(QStringLiteral("\\d"), QStringLiteral("[0-9]"));
    pattern.replace(QStringLiteral("\\s"),
                    QStringLiteral("[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}"
                                   "\\x{202F}\\x{205F}\\x{3000}\\x{FEFF}]"));
    // Only the exact spelling "(.+)" is rewritten. A dot in another form, such as "(.*)", would
    // keep PCRE2's idea of a line end, so new patterns should stick to this spelling. With the
    // class in place, a text broken over two lines does not match a pattern whose capture would
    // have to cross the break.
    pattern.replace(QStringLiteral("(.+)"), QStringLiteral("([^\\n\\r\\x{2028}\\x{2029}]+)"));
    QRegularExpression expression(pattern);
    // Compiles the expression now instead of at its first match, so the cost falls into the single
    // build of the tables.
    expression.optimize();
    return expression;
}

// Group 0 would be the whole match, so the formatters count from 1. A group that took no part in
// the match gives a null QString, which adds nothing when concatenated.
QString group(const QRegularExpressionMatch& match, int n) { return match.captured(n); }

// "1 server", "2 servers": English counts agree with their number.
QString counted(const QString& n, const QString& one, const QString& many) {
    // The number stays text and is compared as text, so "1" takes the singular while "0", "2" and
    // even "01" take the plural. Without a conversion, digits of any length pass through and
    // cannot overflow.
    return n + u' ' + (n == u"1" ? one : many);
}

QString serversOnline(const QRegularExpressionMatch& m) {
    // Serves two patterns that differ only in the Chinese noun: "3 台 · 在线 2" and "3 台服务器 · 在线 2"
    // both give "3 servers · 2 online". The first number alone decides between singular and
    // plural.
    return counted(group(m, 1), u"server"_s, u"servers"_s) + u" · "_s + group(m, 2) + u" online"_s;
}

QString statusCount(const QRegularExpressionMatch& m) {
    // The keys repeat the alternatives of the pattern that uses this function, so the lookup finds
    // each word the pattern lets through. A word added to the pattern alone would come out as
    // nothing before the number.
    static const QHash<QString, QString> words = {
        {QStringLiteral("全部"), QStringLiteral("All")},      {QStringLiteral("正常"), QStringLiteral("Healthy")},
        {QStringLiteral("注意"), QStringLiteral("Warning")},  {QStringLiteral("异常"), QStringLiteral("Critical")},
        {QStringLiteral("离线"), QStringLiteral("Offline")},
    };
    // However many spaces the pattern accepted, one is written: "正常   4" gives "Healthy 4".
    return words.value(group(m, 1)) + u' ' + group(m, 2);
}

QString editVerb(const QString& chinese) {
    // Relies on the calling patterns to admit just 新增 and 编辑; another verb passed in would read as
    // Edit.
    return chinese == QStringLiteral("新增") ? QStringLiteral("Add") : QStringLiteral("Edit");
}

QString failureLead(const QString& chinese) {
    // Declared before the map because the map's initialiser reads it. Both are built on the first
    // call and kept.
    static const QString unreachable = QStringLiteral("Could not reach the local service");
    // The keys are complete leads, without the full-width colon that follows them in a message.
    // Each has its twin in the alternation of the last pattern in buildPatterns, and the two have
    // to change together: a lead missing from that pattern does not reach this map, and a lead
    // missing here is shown in Chinese.
    static const QHash<QString, QString> leads = {
        {QStringLiteral("无法连接 halvo-core"), unreachable},
        {QStringLiteral("无法连接 halvo-core，当前不展示示例 SSH 记录"), unreachable + u"; no sample SSH records are shown"_s},
        {QStringLiteral("无法连接 halvo-core，当前不展示服务示例"), unreachable + u"; no sample services are shown"_s},
        {QStringLiteral("无法连接 halvo-core，当前不展示审计示例"), unreachable + u"; no sample audit records are shown"_s},
        {QStringLiteral("无法连接 halvo-core，当前不展示 SFTP 示例"), unreachable + u"; no sample SFTP files are shown"_s},
        {QStringLiteral("无法连接 halvo-core，当前不展示客户/项目示例"),
         unreachable + u"; no sample customers or projects are shown"_s},
        {QStringLiteral("无法连接 halvo-core，当前不展示设置示例"), unreachable + u"; no sample settings are shown"_s},
        {QStringLiteral("无法连接 halvo-core，当前不展示扫描示例"), unreachable + u"; no sample scans are shown"_s},
        {QStringLiteral("无法连接 halvo-core，当前不展示示例数据"), unreachable + u"; no sample data is shown"_s},
        {QStringLiteral("指标缓存加载失败"), QStringLiteral("Could not load cached metrics")},
        {QStringLiteral("扫描任务加载失败"), QStringLiteral("Could not load scan jobs")},
        {QStringLiteral("服务清单加载失败"), QStringLiteral("Could not load the service list")},
        {QStringLiteral("读取失败"), QStringLiteral("Could not load")},
        {QStringLiteral("删除失败"), QStringLiteral("Could not delete")},
        {QStringLiteral("扫描失败"), QStringLiteral("Scan failed")},
        {QStringLiteral("保存失败"), QStringLiteral("Could not save")},
        {QStringLiteral("测试失败"), QStringLiteral("Test failed")},
        {QStringLiteral("连通失败"), QStringLiteral("Connection test failed")},
        {QStringLiteral("切换失败"), QStringLiteral("Could not switch")},
        {QStringLiteral("新增客户失败"), QStringLiteral("Could not add the customer")},
        {QStringLiteral("新增项目失败"), QStringLiteral("Could not add the project")},
        {QStringLiteral("无法打开本机目录授权窗口"), QStringLiteral("Could not open the local folder picker")},
        {QStringLiteral("无法连接"), QStringLiteral("Could not connect")},
        {QStringLiteral("无法读取文件"), QStringLiteral("Could not read the file")},
        {QStringLiteral("无法选择文件"), QStringLiteral("Could not choose the file")},
    };
    // The lead itself is the default, so an unknown one appears as it stands instead of vanishing
    // from the message.
    return leads.value(chinese, chinese);
}

// Lists the patterns in the order in which translate tries them. The first match wins, so a
// specific pattern has to stand before a general one that also accepts its texts. The lambdas may
// call AppStrings::translate because they run later, on a match; calling it while this function
// runs would re-enter the unfinished static in tables().
std::vector<TranslationPattern> buildPatterns() {
    using M = const QRegularExpressionMatch&;
    std::vector<TranslationPattern> patterns;
    const auto add = [&](const char16_t* pattern, QString (*format)(M)) {
        // Each pattern passes through ecmaScript once, here, so it has to begin with "^" and end
        // with "$" as that function requires.
        patterns.push_back({ecmaScript(QString::fromUtf16(pattern)), format});
    };
    add(u"^(\\d+) 台 · 在线 (\\d+)$", serversOnline);
    // The one pattern that accepts a run of white space; the others want exactly the spacing they
    // show.
    add(u"^(全部|正常|注意|异常|离线)\\s+(\\d+)$", statusCount);
    add(u"^(\\d+) 台服务器 · 在线 (\\d+)$", serversOnline);
    // The end anchor keeps this from taking the longer text with the online count, so these two
    // patterns could stand in either order.
    add(u"^(\\d+) 台服务器$", [](M m) { return counted(group(m, 1), u"server"_s, u"servers"_s); });
    add(u"^(\\d+) 个客户 · (\\d+) 个项目$",
        [](M m) {
            // Each number picks its own noun form: "1 个客户 · 3 个项目" gives "1 customer · 3
            // projects".
            return counted(group(m, 1), u"customer"_s, u"customers"_s) + u" · "_s +
                   counted(group(m, 2), u"project"_s, u"projects"_s);
        });
    add(u"^(\\d+) / (\\d+) 个客户 · (\\d+) / (\\d+) 个项目$", [](M m) {
        // In the "x / y" forms the noun stays plural for any number, so counted is not used: "1 /
        // 5 个客户 · 2 / 8 个项目" gives "1 / 5 customers · 2 / 8 projects".
        return group(m, 1) + u" / "_s + group(m, 2) + u" customers · "_s + group(m, 3) + u" / "_s + group(m, 4) +
               u" projects"_s;
    });
    add(u"^(\\d+) 个项目$", [](M m) { return counted(group(m, 1), u"project"_s, u"projects"_s); });
    add(u"^(\\d+) 个服务$", [](M m) { return counted(group(m, 1), u"service"_s, u"services"_s); });
    add(u"^(\\d+) / (\\d+) 个服务$", [](M m) { return group(m, 1) + u" / "_s + group(m, 2) + u" services"_s; });
    // The name goes in as it stands. The capture is greedy but the fixed ending pins it, so a name
    // that itself contains " 的 " is still taken whole.
    add(u"^连接后显示 (.+) 的文件$", [](M m) { return u"Connect to display files for "_s + group(m, 1); });
    add(u"^远端文件名不安全，已拒绝下载：(.+)$",
        [](M m) { return u"Unsafe remote file name, download refused: "_s + group(m, 1); });
    add(u"^(\\d+) 条记录 · 失败 (\\d+) · 高风险 (\\d+)$", [](M m) {
        // English puts these numbers before their words, so "12 条记录 · 失败 1 · 高风险 3" becomes "12
        // records · 1 failed · 3 high risk". Only the first number needs counted, since "failed"
        // and "high risk" have no plural.
        return counted(group(m, 1), u"record"_s, u"records"_s) + u" · "_s + group(m, 2) + u" failed · "_s +
               group(m, 3) + u" high risk"_s;
    });
    add(u"^(\\d+) / (\\d+) 条记录 · 失败 (\\d+) · 高风险 (\\d+)$", [](M m) {
        return group(m, 1) + u" / "_s + group(m, 2) + u" records · "_s + group(m, 3) + u" failed · "_s + group(m, 4) +
               u" high risk"_s;
    });
    add(u"^(\\d+) 次扫描 · 失败 (\\d+) · (\\d+) 条指标快照$", [](M m) {
        // The first and third numbers govern a noun, the second does not: "1 次扫描 · 失败 0 · 4 条指标快照"
        // gives "1 scan · 0 failed · 4 metric snapshots".
        return counted(group(m, 1), u"scan"_s, u"scans"_s) + u" · "_s + group(m, 2) + u" failed · "_s +
               counted(group(m, 3), u"metric snapshot"_s, u"metric snapshots"_s);
    });
    add(u"^(\\d+) / (\\d+) 次扫描 · (\\d+) / (\\d+) 条指标$", [](M m) {
        return group(m, 1) + u" / "_s + group(m, 2) + u" scans · "_s + group(m, 3) + u" / "_s + group(m, 4) +
               u" metrics"_s;
    });
    add(u"^扫描于 (.+)$", [](M m) { return u"Scanned "_s + group(m, 1); });
    add(u"^首次出现 (.+)$", [](M m) { return u"First seen "_s + group(m, 1); });
    // 条 here and 项 and 个 further down are measure words that share one English noun, so "1 条", "1
    // 项" and "1 个" all give "1 item".
    add(u"^(\\d+) 条$", [](M m) { return counted(group(m, 1), u"item"_s, u"items"_s); });
    // The start anchor keeps this apart from the 风险 pattern below: "高风险 2" does not begin with 风险
    // and gives "2 high risk".
    add(u"^高风险 (\\d+)$", [](M m) { return group(m, 1) + u" high risk"_s; });
    add(u"^失败 (\\d+)$", [](M m) { return group(m, 1) + u" failed"_s; });
    // The level goes back through translate because the table knows it both as a Chinese word and
    // as a code: "风险 高" and "风险 high" both give "High risk". A level without an entry is kept as
    // it is.
    add(u"^风险 (.+)$", [](M m) { return AppStrings::translate(group(m, 1)) + u" risk"_s; });
    // The colon is the ASCII one followed by a space, unlike the full-width colon in the failure
    // messages. They are different characters, so "告警：2" would not match.
    add(u"^告警: (\\d+)$", [](M m) { return counted(group(m, 1), u"alert"_s, u"alerts"_s); });
    add(u"^更新于 (.+)$", [](M m) { return u"Updated "_s + group(m, 1); });
    add(u"^已切换到 (.+)$", [](M m) { return u"Switched to "_s + group(m, 1); });
    // The space after 已删除 is required, so "已删除服务器 web-1" passes this by and reaches the later
    // pattern that names the kind of thing deleted.
    add(u"^已删除 (.+)$", [](M m) { return u"Deleted "_s + group(m, 1); });
    add(u"^已复制链接：(.+)$", [](M m) { return u"Link copied: "_s + group(m, 1); });
    add(u"^→ 在 SFTP 中打开 (.+)$", [](M m) { return u"→ Open in SFTP "_s + group(m, 1); });
    add(u"^(\\d+) 项$", [](M m) { return counted(group(m, 1), u"item"_s, u"items"_s); });
    add(u"^(\\d+) 个$", [](M m) { return counted(group(m, 1), u"item"_s, u"items"_s); });
    add(u"^下一次扫描：(.+)$", [](M m) { return u"Next scan: "_s + group(m, 1); });
    add(u"^运行 (.+)$", [](M m) { return u"Up "_s + group(m, 1); });
    add(u"^将贴到 (.+)$", [](M m) { return u"Will paste to "_s + group(m, 1); });
    add(u"^已贴到 (.+)，按 Enter 执行$", [](M m) { return u"Pasted to "_s + group(m, 1) + u"; press Enter to run"_s; });
    add(u"^已捕获 (.+) 输出 (\\d+) 行 · 下次发送时一并附上$", [](M m) {
        // The captures change places: "已捕获 web-1 输出 12 行 · 下次发送时一并附上" gives "Captured 12 lines of
        // web-1 output · sent with the next message". The noun is plural for any number.
        return u"Captured "_s + group(m, 2) + u" lines of "_s + group(m, 1) + u" output · sent with the next message"_s;
    });
    // Chinese names the target first and the scan type second, English the reverse, hence group 2
    // before group 1. Both go in untranslated: "已记录 web-1 的 light 扫描任务。" gives "Recorded the light
    // scan of web-1."
    add(u"^已记录 (.+) 的 (.+) 扫描任务。$",
        [](M m) { return u"Recorded the "_s + group(m, 2) + u" scan of "_s + group(m, 1) + u'.'; });
    add(u"^(.+) 的 (.+) 扫描失败。$",
        [](M m) { return u"The "_s + group(m, 2) + u" scan of "_s + group(m, 1) + u" failed."_s; });
    // Differs from the pattern above in its ending, a full-width colon and a detail instead of the
    // full stop. The detail is kept word for word: "web-1 的 light 扫描失败：timeout" gives "The light
    // scan of web-1 failed: timeout".
    add(u"^(.+) 的 (.+) 扫描失败：(.+)$", [](M m) {
        return u"The "_s + group(m, 2) + u" scan of "_s + group(m, 1) + u" failed: "_s + group(m, 3);
    });
    // Opens with a capture, so it takes a text with " 操作失败：" anywhere inside, as long as something
    // stands on both sides. Such broad patterns can shadow ones placed after them, which matters
    // when the list is extended. Being greedy, the first capture runs to the last marker in the
    // text.
    add(u"^(.+) 操作失败：(.+)$", [](M m) { return group(m, 1) + u" failed: "_s + group(m, 2); });
    add(u"^(.+) 操作失败$", [](M m) { return group(m, 1) + u" failed"_s; });
    add(u"^(.+) (start|stop|restart)：(.+)$", [](M m) {
        // The action is already English and is copied, while the outcome is translated on its own:
        // "nginx restart：成功" gives "nginx restart: Succeeded".
        return group(m, 1) + u' ' + group(m, 2) + u": "_s + AppStrings::translate(group(m, 3));
    });
    // Tool card titles as the core describes a step.
    add(u"^服务 (.+)：(.+)（服务器 (.+)）$", [](M m) {
        // Has to stand before the shorter service pattern near the end, which would match too and
        // leave the server part in Chinese. Here "服务 nginx：restart（服务器 web-1）" gives "Service
        // nginx: restart (server web-1)". The full-width brackets are ordinary characters in an
        // expression and need no escape.
        return u"Service "_s + group(m, 1) + u": "_s + group(m, 2) + u" (server "_s + group(m, 3) + u')';
    });
    // Must precede the general pattern below, which would take "nginx（服务器 web-1）" as one name.
    // Here "新增服务 nginx（服务器 web-1）" gives "Add service nginx (server web-1)".
    add(u"^(新增|编辑)服务 (.+)（服务器 (.+)）$", [](M m) {
        return editVerb(group(m, 1)) + u" service "_s + group(m, 2) + u" (server "_s + group(m, 3) + u')';
    });
    // 服务 is a prefix of 服务器, but the space required after the noun settles which of them applies,
    // whatever the order of the alternatives.
    add(u"^(新增|编辑)(服务器|服务|客户|项目) (.+)$", [](M m) {
        // The keys have to cover the nouns in the pattern. One missing here would give an empty
        // word and leave two spaces in a row between verb and name.
        static const QHash<QString, QString> things = {{QStringLiteral("服务器"), QStringLiteral("server")},
                                                       {QStringLiteral("服务"), QStringLiteral("service")},
                                                       {QStringLiteral("客户"), QStringLiteral("customer")},
                                                       {QStringLiteral("项目"), QStringLiteral("project")}};
        return editVerb(group(m, 1)) + u' ' + things.value(group(m, 2)) + u' ' + group(m, 3);
    });
    add(u"^(记下记忆|忘掉记忆)「(.+)」$", [](M m) {
        // The phrase is a table key and gets its English there, while the remembered content stays
        // in its own words: "记下记忆「port 8080」" gives Remember “port 8080”, with curly quotes for
        // the corner brackets.
        return AppStrings::translate(group(m, 1)) + u" \u201c"_s + group(m, 2) + u"\u201d"_s;
    });
    add(u"^(.+)（无法执行：(.+)）$", [](M m) {
        // Both parts are translated separately, and the first may itself need a pattern: in
        // "记下记忆「port」（无法执行：未知错误）" the front part matches the memory pattern above and the reason
        // is a table key, which gives Remember “port” (cannot run: Unknown error).
        return AppStrings::translate(group(m, 1)) + u" (cannot run: "_s + AppStrings::translate(group(m, 2)) + u')';
    });
    // Links under a finished step.
    add(u"^查看(服务器|客户|项目|服务|服务状态|扫描) (.+)$", [](M m) {
        // 服务 is tried before 服务状态, yet "查看服务状态 nginx" still gives "View service status nginx":
        // after 服务 the pattern demands a space, finds 状 and moves on to the longer noun.
        static const QHash<QString, QString> things = {
            {QStringLiteral("服务器"), QStringLiteral("server")},   {QStringLiteral("客户"), QStringLiteral("customer")},
            {QStringLiteral("项目"), QStringLiteral("project")},    {QStringLiteral("服务"), QStringLiteral("service")},
            {QStringLiteral("服务状态"), QStringLiteral("service status")}, {QStringLiteral("扫描"), QStringLiteral("scan")}};
        return u"View "_s + things.value(group(m, 1)) + u' ' + group(m, 2);
    });
    add(u"^打开 SFTP (.+)$", [](M m) { return u"Open SFTP "_s + group(m, 1); });
    // The chat's failure rows: a fixed lead, then what happened.
    add(u"^发送失败：(.+)$", [](M m) { return u"Send failed: "_s + AppStrings::translate(group(m, 1)); });
    // Because the cause is translated on its own, a known cause needs no entry for each lead it
    // can follow: "确认失败：未知错误" gives "Confirmation failed: Unknown error".
    add(u"^确认失败：(.+)$", [](M m) { return u"Confirmation failed: "_s + AppStrings::translate(group(m, 1)); });
    add(u"^停止失败：(.+)$", [](M m) { return u"Could not stop: "_s + AppStrings::translate(group(m, 1)); });
    add(u"^无法启动会话：(.+)$",
        [](M m) { return u"Could not start the session: "_s + AppStrings::translate(group(m, 1)); });
    add(u"^无法重新开始会话：(.+)$",
        [](M m) { return u"Could not start a new session: "_s + AppStrings::translate(group(m, 1)); });
    // Confirmations and notices that name what they act on.
    add(u"^即将删除客户 (.+)。关联项目会按本地数据策略处理，服务器和审计记录会保留但解除客户关联。$", [](M m) {
        // Only the name varies; the rest of the Chinese sentence has to match to the letter. If
        // the message is reworded where it is produced and not here as well, it falls through to
        // the end of translate and is shown in Chinese. The same holds for the other long
        // confirmations below.
        return u"Customer "_s + group(m, 1) +
               u" will be deleted. Its projects follow the local data policy; servers and audit records are kept "
               u"without the customer."_s;
    });
    add(u"^即将删除项目 (.+)。服务器和审计记录会保留但解除项目关联。$", [](M m) {
        return u"Project "_s + group(m, 1) +
               u" will be deleted. Servers and audit records are kept without the project."_s;
    });
    add(u"^即将删除服务器 (.+)。该服务器专属的认证密钥也会从本地加密保险库删除，关联服务和指标会按本地数据策略处理。$",
        [](M m) {
            return u"Server "_s + group(m, 1) +
                   u" will be deleted. Its credentials are removed from the local encrypted vault too; its services "
                   u"and metrics follow the local data policy."_s;
        });
    // Chinese gives the place first and the service second, so the groups are written in reverse:
    // "即将删除 web-1 上的服务 nginx。" gives "Service nginx on web-1 will be deleted."
    add(u"^即将删除 (.+) 上的服务 (.+)。$",
        [](M m) { return u"Service "_s + group(m, 2) + u" on "_s + group(m, 1) + u" will be deleted."_s; });
    // The space straight after 上的 is what tells this form from the service one above. With no kind
    // word in the text, the English starts with the captured name itself.
    add(u"^即将删除 (.+) 上的 (.+)。$",
        [](M m) { return group(m, 2) + u" on "_s + group(m, 1) + u" will be deleted."_s; });
    add(u"^即将(启动|停止|重启) (.+) 上的 (.+)。$", [](M m) {
        static const QHash<QString, QString> verbs = {{QStringLiteral("启动"), QStringLiteral("start")},
                                                      {QStringLiteral("停止"), QStringLiteral("stop")},
                                                      {QStringLiteral("重启"), QStringLiteral("restart")}};
        // The groups arrive as verb, place, thing and are written as verb, thing, place: "即将重启
        // web-1 上的 nginx。" gives "This will restart nginx on web-1."
        return u"This will "_s + verbs.value(group(m, 1)) + u' ' + group(m, 3) + u" on "_s + group(m, 2) + u'.';
    });
    // The third group is either empty or a space plus the name, so it can be appended without a
    // separator: "已删除服务器 web-1" gives "Deleted server web-1", and "已新增客户" gives "Added customer".
    // The brackets around the name form a fourth group, so further groups would count from 5.
    add(u"^已(新增|更新|删除)(客户|项目|服务器|服务)(| (.+))$", [](M m) {
        static const QHash<QString, QString> verbs = {{QStringLiteral("新增"), QStringLiteral("Added")},
                                                      {QStringLiteral("更新"), QStringLiteral("Updated")},
                                                      {QStringLiteral("删除"), QStringLiteral("Deleted")}};
        static const QHash<QString, QString> things = {{QStringLiteral("客户"), QStringLiteral("customer")},
                                                       {QStringLiteral("项目"), QStringLiteral("project")},
                                                       {QStringLiteral("服务器"), QStringLiteral("server")},
                                                       {QStringLiteral("服务"), QStringLiteral("service")}};
        return verbs.value(group(m, 1)) + u' ' + things.value(group(m, 2)) + group(m, 3);
    });
    // The name is copied and the result translated: "web-1 刷新完成：成功" gives "web-1 refreshed:
    // Succeeded".
    add(u"^(.+) 刷新完成：(.+)$",
        [](M m) { return group(m, 1) + u" refreshed: "_s + AppStrings::translate(group(m, 2)); });
    // Both direction words are table keys, so their English is kept in one place: "上传 · a.txt"
    // gives "Upload · a.txt".
    add(u"^(上传|下载) · (.+)$",
        [](M m) { return AppStrings::translate(group(m, 1)) + u" · "_s + group(m, 2); });
    // The engine cards and the memory groups.
    add(u"^(.+) · 已配置 Key$", [](M m) { return group(m, 1) + u" · key set"_s; });
    // The fixed tail pins the greedy capture, so a name that itself contains " · " is still taken
    // whole.
    add(u"^(.+) · 未配置 Key$", [](M m) { return group(m, 1) + u" · no key"_s; });
    // ASCII brackets group in an expression, so they are escaped to match literally, unlike the
    // full-width ones in other patterns.
    add(u"^已下架服务器 \\(id=(.+)\\)$", [](M m) { return u"Removed server (id="_s + group(m, 1) + u')'; });
    add(u"^确认删除引擎「(.+)」？已保存的 API Key 也会一并清除。$", [](M m) {
        // The curly quotes replace the corner brackets around the name. The name may hold a
        // closing corner bracket of its own, since the capture runs to the last one that the fixed
        // question follows.
        return u"Delete engine \u201c"_s + group(m, 1) + u"\u201d? Its saved API key is removed too."_s;
    });
    add(u"^确认删除「(.+)」？哈沃下次会话将不再看到它。$", [](M m) {
        return u"Delete \u201c"_s + group(m, 1) + u"\u201d? Agent will not see it in its next session."_s;
    });
    add(u"^连通正常：(.+)$", [](M m) { return u"Connection OK: "_s + group(m, 1); });
    // A step the core refused names the service without its server.
    add(u"^服务 (.+)：(.+)$", [](M m) { return u"Service "_s + group(m, 1) + u": "_s + group(m, 2); });
    // A failure's lead, then the failure in the app's words.
    add(u"^(无法连接 halvo-core|无法连接 halvo-core，当前不展示(?:示例 SSH 记录|服务示例|审计示例|SFTP 示例|客户/项目示例|"
        u"设置示例|扫描示例|示例数据)|指标缓存加载失败|扫描任务加载失败|服务清单加载失败|读取失败|删除失败|扫描失败|保存失败|"
        u"测试失败|连通失败|切换失败|新增客户失败|新增项目失败|无法连接|无法读取文件|无法选择文件|无法打开本机目录授权窗口)：(.+)$",
        [](M m) { return failureLead(group(m, 1)) + u": "_s + AppStrings::translate(group(m, 2)); });
    // The last pattern added captures the whole lead as group 1 and the detail as group 2; its
    // inner alternatives use "(?:", which keeps that numbering. The detail is translated again, so
    // leads can be stacked: "读取失败：无法连接 halvo-core：本地服务无响应" gives "Could not load: Could not reach
    // the local service: The local service did not respond".
    return patterns;
}

// The translation data in three forms, filled together by tables() and read-only from then on.
struct Tables {
    // Keeps the order of the list and would keep a repeated key twice.
    QList<std::pair<QString, QString>> pairs;
    // Answers exact texts. Each key has one English here, so for a repeated key the later entry
    // would win.
    QHash<QString, QString> english;
    // Tried in this order once the hash has missed.
    std::vector<TranslationPattern> patterns;
};

const Tables& tables() {
    // The lambda runs on the first call only, and the language makes other threads wait until it
    // has finished; after that the callers share one const object. In Chinese, translate returns
    // before it gets here, so nothing is built until an English text or one of the table accessors
    // is asked for.
    static const Tables built = [] {
        Tables t;
        constexpr size_t count = std::size(kEnglishList);
        // Keys and English alternate in one flat array. An odd count would mean a missing half:
        // the pairs after the gap would be shifted, and the read at i + 1 would run past the end
        // on the last round. This stops the build instead.
        static_assert(count % 2 == 0);
        t.pairs.reserve(count / 2);
        for (size_t i = 0; i < count; i += 2) {
            // Compares addresses, not characters: the placeholder in the list is the array
            // kNotReadyKey itself. It starts with a null character, so fromUtf16 would read it as
            // an empty key. The message is fetched from the runtime instead, once, while the
            // tables are built, so its Chinese wording need not be repeated in the list.
            const QString key = kEnglishList[i] == kNotReadyKey ? HalvoCoreRuntime::notReadyMessage()
                                                                : QString::fromUtf16(kEnglishList[i]);
            t.pairs.emplace_back(key, QString::fromUtf16(kEnglishList[i + 1]));
        }
        t.english.reserve(t.pairs.size());
        // Filled from the pairs and not from the raw array, so the fetched not-ready message is a
        // key in both forms.
        for (const auto& [key, value] : t.pairs)
            t.english.insert(key, value);
        t.patterns = buildPatterns();
        return t;
    }();
    return built;
}

}  // namespace

bool AppStrings::useEnglish() {
    // The preference is read on each call, so a change applies to the next text translated, while
    // strings already handed out keep their language. An explicit choice is answered here and
    // overrides the resolved locale.
    switch (appLanguagePreference().value()) {
    case AppLanguagePreference::English:
        return true;
    case AppLanguagePreference::Chinese:
        return false;
    case AppLanguagePreference::System:
        break;
    }
    // Following the system depends on resolveSupportedLocale having run. Before that the optional
    // is empty and the answer is false, so texts stay Chinese. Afterwards a French system, for
    // example, has been resolved to English and gives true.
    const auto& resolved = lastResolvedLocale();
    return resolved && resolved->language() != QLocale::Chinese;
}

// Goes from the exact lookup to the patterns and last to the text itself. Formatters call this
// function again with a capture, which is shorter than the text it came from because the pattern's
// fixed wording is gone, so the nesting comes to an end.
QString AppStrings::translate(const QString& text) {
    // The language check stands before the tables are touched, so running in Chinese costs neither
    // their construction nor a lookup.
    if (text.isEmpty() || !useEnglish())
        return text;
    const Tables& t = tables();
    // A full-text entry takes precedence over the patterns, so a single sentence can be given its
    // own English even if a pattern would also accept it. It also spares fixed texts the walk
    // below.
    if (const auto hit = t.english.constFind(text); hit != t.english.cend())
        return *hit;
    // A linear walk that stops at the first match. A text known to neither table is tested against
    // each pattern in turn, which makes it the slowest case.
    for (const TranslationPattern& pattern : t.patterns) {
        const QRegularExpressionMatch match = pattern.expression.match(text);
        if (match.hasMatch())
            return pattern.format(match);
    }
    // Text without a translation comes back unchanged and no error is raised. Names such as
    // "web-1" can therefore be passed in, and a message missing from the tables simply appears in
    // Chinese.
    return text;
}

// Builds the tables if needed, whatever language is active. The reference stays valid for the rest
// of the process because it points into the static tables.
const QList<std::pair<QString, QString>>& AppStrings::englishPairs() { return tables().pairs; }

// Counts distinct keys, so it equals the length of englishPairs exactly when no key occurs twice
// in the list.
int AppStrings::englishTableSize() { return static_cast<int>(tables().english.size()); }
