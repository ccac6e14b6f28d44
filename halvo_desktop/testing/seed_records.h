// Records a test puts into a real core before the pages load them.
#pragma once

#include <QObject>
#include <QString>

#include <gtest/gtest.h>

#include "client/rpc/halvo_rpc_client.h"
#include "testing/rpc_test_support.h"

// A password server in "prod", without customer or project, and one systemd
// service "nginx" on it, all in ASCII. Gives the server's id (empty, with a
// failed expectation, when the core refused).
inline QString seedServerWithService(HalvoRpcClient& client, const QString& name, const QString& host, int sshPort,
                                     int servicePort) {
    QObject receiver;
    CreateServerRequest server;
    server.name = name;
    server.host = host;
    server.port = sshPort;
    server.username = QStringLiteral("ops");
    server.authType = QStringLiteral("password");
    server.secret = QStringLiteral("secret");
    server.environment = QStringLiteral("prod");
    Awaited<ServerDto> created;
    client.createServer(server, &receiver, created.handler());
    const QString id = created.value().id;
    EXPECT_FALSE(id.isEmpty());
    if (id.isEmpty())
        return id;
    CreateServiceRequest service;
    service.serverId = id;
    service.name = QStringLiteral("nginx");
    service.type = QStringLiteral("systemd");
    service.port = servicePort;
    service.statusCommand = QStringLiteral("systemctl status nginx");
    Awaited<ServiceDto> registered;
    client.createService(service, &receiver, registered.handler());
    EXPECT_FALSE(registered.value().id.isEmpty());
    return id;
}
