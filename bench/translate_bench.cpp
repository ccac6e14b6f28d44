// AppStrings::translate in the English display: median time per call for an
// exact-table hit, a pattern hit and a miss, beside a plain QHash lookup of
// the same keys measured in the same run.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

#include <QHash>
#include <QString>
#include <QStringList>

#include "client/text/app_localizations.h"
#include "client/text/app_text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Median over samples of the mean ns per call within one sample.
double medianNs(const QStringList& inputs, int callsPerSample, int samples,
                const std::function<qsizetype(const QString&)>& call) {
    std::vector<double> perCall;
    qsizetype sink = 0;
    for (int s = 0; s < samples; ++s) {
        const auto t0 = Clock::now();
        for (int i = 0; i < callsPerSample; ++i)
            sink += call(inputs.at(i % inputs.size()));
        perCall.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / callsPerSample);
    }
    if (sink == 42)
        std::puts("");
    std::sort(perCall.begin(), perCall.end());
    return perCall[perCall.size() / 2];
}

}  // namespace

int main() {
    appLanguagePreference().setValue(AppLanguagePreference::English);

    QStringList keys;
    QHash<QString, QString> plain;
    for (const auto& [key, value] : AppStrings::englishPairs()) {
        keys.push_back(key);
        plain.insert(key, value);
    }
    // The first and the last of the patterns, with a few lengths.
    const QStringList patternHits = {
        QStringLiteral("12 台 · 在线 9"), QStringLiteral("→ 在 SFTP 中打开 /var/log/nginx/access.log"),
        QStringLiteral("已删除 web-01"), QStringLiteral("4 / 9 条记录 · 失败 1 · 高风险 2")};
    const QStringList misses = {QStringLiteral("从未见过的文字"), QStringLiteral("prod-api-01 负载 0.42"),
                                QStringLiteral("注意3"), QStringLiteral("刷新 ")};

    const int samples = 101;
    const auto translate = [](const QString& s) { return AppStrings::translate(s).size(); };
    const double hash = medianNs(keys, 20000, samples, [&](const QString& s) { return plain.value(s).size(); });
    const double hit = medianNs(keys, 20000, samples, translate);
    const double pattern = medianNs(patternHits, 2000, samples, translate);
    const double miss = medianNs(misses, 2000, samples, translate);

    std::printf("plain QHash lookup of the table's keys: %8.1f ns per call (floor)\n", hash);
    std::printf("table hit:                              %8.1f ns per call  %.2fx the floor (target <= 3x)\n",
                hit, hit / hash);
    std::printf("pattern hit:                            %8.1f ns per call\n", pattern);
    std::printf("miss (all 26 patterns tried):           %8.1f ns per call  (target < 10000 ns)\n", miss);
    return 0;
}
