// What the agent panel's tests share: a real core in a fresh home, a client
// to seed it with, and a look at every text the app's widgets show.
#pragma once

#include <memory>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

#include <gtest/gtest.h>

#include "client/rpc/halvo_rpc_client.h"
#include "client/runtime/core_resolver.h"
#include "testing/page_test_support.h"
#include "testing/repository_test_support.h"
#include "testing/rpc_test_support.h"

// The real core with its database, vault and agent folder in a temporary home.
struct RealCore {
    TemporaryCoreEnvironment home;
    UseCore core{"HALVO_REAL_CORE"};
};

// A client of its own for seeding and reading the core's records.
class SeedClient {
public:
    SeedClient() : client_(resolveCore().createClient()) {}
    ~SeedClient() { client_->close(); }

    HalvoJson call(const std::string& method, HalvoJson params = HalvoJson::object()) {
        return resultOf(callAndWait(*client_, receiver_, method, std::move(params)));
    }
    HalvoRpcOutcome outcome(const std::string& method, HalvoJson params = HalvoJson::object()) {
        return callAndWait(*client_, receiver_, method, std::move(params));
    }
    // Saves an engine and gives its id.
    QString setEngine(HalvoJson engine) {
        if (!engine.contains("id"))
            engine["id"] = "";
        return QString::fromStdString(call("agent.engine.set", std::move(engine)).value("id", std::string()));
    }
    // Ends the seeding core so that it holds nothing the test looks at.
    void close() { client_->close(); }

private:
    QObject receiver_;
    std::unique_ptr<HalvoRpcClient> client_;
};

// The ids of this process's children (running or not yet reaped).
inline QList<qint64> childPids() {
    QList<qint64> pids;
    const QByteArray self = QByteArray::number(::getpid());
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1] == self)
            pids.push_back(entry.toLongLong());
    }
    return pids;
}

// Every text a widget of the app shows or holds.
inline QStringList allWidgetTexts() {
    QStringList texts;
    for (QWidget* widget : QApplication::allWidgets()) {
        if (auto* label = qobject_cast<QLabel*>(widget))
            texts.push_back(label->text());
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            texts.push_back(button->text());
        else if (auto* edit = qobject_cast<QLineEdit*>(widget))
            texts.push_back(edit->text());
        texts.push_back(widget->toolTip());
        texts.push_back(widget->accessibleName());
        texts.push_back(widget->windowTitle());
    }
    return texts;
}
