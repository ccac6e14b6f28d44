// What the page tests share: which core the pages find, and a hand on the
// modal dialogs they open.
#pragma once

#include <functional>

#include <QApplication>
#include <QPointer>
#include <QTimer>

#include "testing/rpc_test_support.h"
#include "testing/test_cores.h"

// The pages find the core named by a variable the test run sets:
// HALVO_FAKE_CORE or HALVO_REAL_CORE.
struct UseCore {
    explicit UseCore(const char* variable) {
        env.set("HALVO_CORE_BIN", qEnvironmentVariable(variable));
    }
    ScopedEnvironment env;
    ScopedCoreResolver resolver{environmentCoreResolver()};
};

// Acts on the next modal dialog of a type as soon as it is up: the page's
// exec() runs its own loop, so the test reaches the dialog from a timer.

template <typename Dialog>
void whenModal(std::function<void(Dialog*)> act, int boundMs = 10000) {
    auto* timer = new QTimer(qApp);
    auto waited = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, act, waited, boundMs] {
        *waited += 10;
        auto* dialog = qobject_cast<Dialog*>(QApplication::activeModalWidget());
        if (!dialog && *waited < boundMs)
            return;
        timer->stop();
        timer->deleteLater();
        if (dialog)
            act(dialog);
    });
    timer->start(10);
}
