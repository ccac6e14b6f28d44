/*
 * Keeps a fixed table of prompts for each page, a short label with a template, and turns a
 * template into finished text. A caller gets the prompts of its page from quickPromptsFor() and
 * passes the chosen one to renderPrompt() with a map of values. The names in braces tie the two
 * together: a value is found only under exactly the name the template uses.
 */
#include "features/agent/quick_prompts.h"

#include <QRegularExpression>

// Built on the first call and kept until the program ends, so the returned reference stays valid.
// Lists, not hashes, keep pages and prompts in the order written here. A placeholder added to a
// template needs an ASCII name of letters, digits and underscores, or renderPrompt() leaves it in
// the text as it is.
const QList<std::pair<QString, QList<QuickPrompt>>>& quickPrompts() {
    static const QList<std::pair<QString, QList<QuickPrompt>>> table = {
        {QStringLiteral("servers"),
         {
             {QStringLiteral("扫一下这台"), QStringLiteral("对 server_id={server_id}（{server_name}）做一次轻量扫描")},
             {QStringLiteral("看最近告警"), QStringLiteral("列出 server_id={server_id} 最近 24h 的告警")},
             {QStringLiteral("列出这台的服务"), QStringLiteral("列出 server_id={server_id} 上登记的所有服务")},
             {QStringLiteral("进 SSH 排查"),
              QStringLiteral("我准备在 server_id={server_id} 排查问题，先看一下连通性和负载")},
         }},
        {QStringLiteral("services"),
         {
             {QStringLiteral("重启"), QStringLiteral("重启 server_id={server_id} 上的 service_name={service_name}")},
             {QStringLiteral("看最近日志"),
              QStringLiteral("查看 server_id={server_id} 上 service_name={service_name} 的最近 200 行日志")},
             {QStringLiteral("看状态"),
              QStringLiteral("查看 server_id={server_id} 上 service_name={service_name} 的运行状态")},
             {QStringLiteral("改启动命令"),
              QStringLiteral("我想修改 service_name={service_name}（server_id={server_id}）的启动命令")},
         }},
        {QStringLiteral("alerts"),
         {
             {QStringLiteral("分析根因"), QStringLiteral("分析告警 id={alert_id}（{brief}）的可能根因，并给出建议")},
             {QStringLiteral("标记已处理"), QStringLiteral("标记告警 id={alert_id} 为已处理")},
             {QStringLiteral("看关联的 server"),
              QStringLiteral("查看告警 id={alert_id} 所在 server_id={server_id} 的当前状态")},
             {QStringLiteral("抑制 1h"), QStringLiteral("将与告警 id={alert_id} 同类型的告警抑制 1 小时")},
         }},
        {QStringLiteral("scan"),
         {
             {QStringLiteral("重新扫一次"), QStringLiteral("对 server_id={server_id} 重新做一次轻量扫描")},
             {QStringLiteral("对比上次结果"),
              QStringLiteral("把扫描 id={scan_id} 和上一次同 server 的扫描结果做对比")},
             {QStringLiteral("跳到这台 server"), QStringLiteral("帮我看一下 server_id={server_id} 的整体状态")},
         }},
        {QStringLiteral("audit"),
         {
             {QStringLiteral("同 trace 的所有操作"), QStringLiteral("列出 trace_id={trace_id} 下的所有操作")},
             {QStringLiteral("这个 operator 今天做了什么"), QStringLiteral("列出 operator={operator} 今天所有操作")},
             {QStringLiteral("重放这条命令"),
              QStringLiteral("我想在 server_id={server_id} 上重放命令: {command}（高危，需确认）")},
         }},
        {QStringLiteral("cmdb"),
         {
             {QStringLiteral("复制为新条目"), QStringLiteral("帮我以 {entity_type} id={entity_id} 为模板新建一个")},
             {QStringLiteral("看挂在下面的资源"), QStringLiteral("列出 {entity_type} id={entity_id} 下挂的所有资源")},
         }},
    };
    return table;
}

// The key must match exactly, case included: "servers" finds its prompts, "Servers" gets the empty
// list, as does an unknown page.
QList<QuickPrompt> quickPromptsFor(const QString& pageKey) {
    for (const auto& [key, prompts] : quickPrompts()) {
        if (key == pageKey)
            return prompts;
    }
    return {};
}

// Goes over the template once, so braces inside an inserted value are not expanded in turn. With
// server_id set to 7, "server_id={server_id}" becomes "server_id=7".
QString renderPrompt(const QuickPrompt& prompt, const QHash<QString, QString>& values) {
    // Without Unicode properties, so only ASCII letters and digits count.
    static const QRegularExpression placeholder(QStringLiteral("\\{([a-zA-Z_][a-zA-Z0-9_]*)\\}"));
    const QString& text = prompt.templateText;
    QString out;
    out.reserve(text.size());
    // End of the last placeholder, where the next stretch of plain text begins. For "a {x} b" the
    // match spans 2 to 5: "a " is copied, then the value, and from becomes 5.
    qsizetype from = 0;
    for (auto it = placeholder.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        out += QStringView(text).mid(from, match.capturedStart() - from);
        // A name missing from the map gives an empty string, so its placeholder disappears and the
        // text around it stays.
        out += values.value(match.captured(1));
        from = match.capturedEnd();
    }
    // The text after the last placeholder, or the whole template when it has none.
    out += QStringView(text).mid(from);
    return out;
}
