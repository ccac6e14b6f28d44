// Waiting for repository answers, a machine without a core, and the count of
// this test's own child processes.
#pragma once

#include <memory>
#include <optional>
#include <ostream>

#include <QDir>
#include <QFile>
#include <QTest>

#include <unistd.h>

#include <gtest/gtest.h>

#include "client/runtime/core_resolver.h"

// Readable texts in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

// The one answer of a repository operation: hand handler() over, then get().
template <typename T>
class Answer {
public:
    std::function<void(const T&)> handler() {
        return [state = state_](const T& value) {
            EXPECT_FALSE(state->has_value()) << "answered twice";
            *state = value;
        };
    }
    bool done() const { return state_->has_value(); }
    const T& get(int ms = 20000) const {
        EXPECT_TRUE(QTest::qWaitFor([this] { return done(); }, ms)) << "no answer";
        if (!done())
            *state_ = T{};
        return **state_;
    }

private:
    std::shared_ptr<std::optional<T>> state_ = std::make_shared<std::optional<T>>();
};

// Children of this process (running or not yet reaped), from /proc.
inline int childProcessCount() {
    const QString self = QString::number(::getpid());
    int count = 0;
    for (const QString& pid : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // "pid (comm) state ppid ..."; comm may hold blanks and parentheses.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1] == self.toLatin1())
            ++count;
    }
    return count;
}

// Killed or finished cores are collected by the event loop, not at once:
// wait for earlier ones before counting the cores an action starts.
inline bool childrenCollected(int ms = 10000) {
    return QTest::qWaitFor([] { return childProcessCount() == 0; }, ms);
}

// No core anywhere: the runtime is the not-ready one.
inline ScopedCoreResolver scopedNoCore(std::shared_ptr<int> calls = std::make_shared<int>()) {
    return ScopedCoreResolver([calls] {
        ++*calls;
        HalvoCoreSearchHost host;
        host.platform = HalvoCoreSearchHost::Platform::Posix;
        host.variable = [](const QString&) { return std::optional<QString>(); };
        host.executablePath = QStringLiteral("/opt/halvo/bin/halvo_desktop");
        host.currentDirectory = QStringLiteral("/home/op");
        host.isFile = [](const QString&) { return false; };
        return HalvoCoreRuntime::resolve(host);
    });
}
