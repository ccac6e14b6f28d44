// Waiting for calls on the event loop. Limits are generous: a fault shows as
// a failed expectation, never as a hung test.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QTest>

#include <gtest/gtest.h>

#include "halvo_rpc_client.h"

// Shared between a test and its callback; outcome is meaningful only once done is true.
struct CallProbe {
    bool done = false;
    HalvoRpcOutcome outcome;
};

inline std::shared_ptr<CallProbe> startCall(HalvoRpcClient& client, QObject& receiver,
                                            const std::string& method,
                                            std::optional<HalvoJson> params = std::nullopt,
                                            std::chrono::milliseconds timeout = HalvoRpcClient::kDefaultTimeout) {
    // The callback holds its own reference, so an outcome arriving after the test stopped waiting
    // still writes to live memory.
    auto probe = std::make_shared<CallProbe>();
    client.call(
        method, std::move(params), &receiver,
        [probe](const HalvoRpcOutcome& outcome) {
            EXPECT_FALSE(probe->done) << "a call ended twice";
            probe->done = true;
            probe->outcome = outcome;
        },
        timeout);
    return probe;
}

// Runs the event loop while waiting, so outcomes can be delivered on this same thread. Running out
// of time returns false and leaves the call pending.
inline bool waitDone(const std::shared_ptr<CallProbe>& probe, int ms = 15000) {
    return QTest::qWaitFor([&] { return probe->done; }, ms);
}

// The timeout applies to the call itself; the wait keeps its own default of 15 s. Without an
// outcome the expectation fails and a default-built one is returned.
inline HalvoRpcOutcome callAndWait(HalvoRpcClient& client, QObject& receiver, const std::string& method,
                                   std::optional<HalvoJson> params = std::nullopt,
                                   std::chrono::milliseconds timeout = HalvoRpcClient::kDefaultTimeout) {
    auto probe = startCall(client, receiver, method, std::move(params), timeout);
    EXPECT_TRUE(waitDone(probe)) << "no outcome for " << method;
    return probe->outcome;
}

// A failed or empty outcome gives a null JSON value, so the test can carry on.
inline HalvoJson resultOf(const HalvoRpcOutcome& outcome) {
    EXPECT_TRUE(outcome.ok()) << outcome.errorText().toStdString();
    if (!outcome.ok() || !outcome.result())
        return {};
    return *outcome.result();
}
