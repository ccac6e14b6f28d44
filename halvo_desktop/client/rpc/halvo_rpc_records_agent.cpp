/*
 * Reads the core's agent replies and events into records and writes the one request that
 * configures an engine. Lists go through the reader's objectList, which is given the element's
 * record type, so a list reply is built from the same records as its entries. Short records are
 * filled by position and the event by name.
 */
#include "client/rpc/halvo_rpc_records_agent.h"

AgentEngineDto AgentEngineDto::fromJson(const HalvoJson& json) {
    const HalvoRecordReader r(json);
    // Seven texts, then the flag, in the struct's order. The stored key is reported as has_key
    // alone.
    return {r.text("id"),    r.text("label"), r.text("type"),     r.text("protocol"),
            r.text("base_url"), r.text("model"), r.text("cli_path"), r.truth("has_key")};
}

AgentEngineListDto AgentEngineListDto::fromJson(const HalvoJson& json) {
    const HalvoRecordReader r(json);
    // The active engine is given by id next to the list; nothing here checks that the id occurs in
    // it.
    return {r.objectList<AgentEngineDto>("engines"), r.text("active_id")};
}

AgentEngineTestResultDto AgentEngineTestResultDto::fromJson(const HalvoJson& json) {
    const HalvoRecordReader r(json);
    return {r.truth("ok"), r.text("message")};
}

HalvoJson SetAgentEngineRequest::toJson() const {
    // The api_key is written even when empty. As AgentEngineDto holds no key, a request filled
    // from one sends an empty text unless the user enters a key.
    return {
        {"id", id.toStdString()},
        {"label", label.toStdString()},
        {"type", type.toStdString()},
        {"protocol", protocol.toStdString()},
        {"base_url", baseUrl.toStdString()},
        {"model", model.toStdString()},
        {"cli_path", cliPath.toStdString()},
        {"api_key", apiKey.toStdString()},
    };
}

DiscoveredCliDto DiscoveredCliDto::fromJson(const HalvoJson& json) {
    const HalvoRecordReader r(json);
    return {r.text("path"), r.text("version"), r.text("kind")};
}

DiscoverLocalResultDto DiscoverLocalResultDto::fromJson(const HalvoJson& json) {
    // The outer braces build the record around its single list member.
    return {HalvoRecordReader(json).objectList<DiscoveredCliDto>("discovered")};
}

AgentSessionInfoDto AgentSessionInfoDto::fromJson(const HalvoJson& json) {
    return {HalvoRecordReader(json).text("session_id")};
}

AgentMemoryDto AgentMemoryDto::fromJson(const HalvoJson& json) {
    const HalvoRecordReader r(json);
    return {r.text("server_id"), r.text("server_name"), r.text("key"), r.text("content"), r.text("updated_at")};
}

AgentEventDto AgentEventDto::fromJson(const HalvoJson& json) {
    const HalvoRecordReader r(json);
    // One flat record serves all event types, and the type is copied without being checked against
    // a list. Consumers choose by type which of the other members to use.
    AgentEventDto dto;
    dto.sessionId = r.text("session_id");
    dto.type = r.text("type");
    dto.text = r.text("text");
    dto.stepId = r.text("step_id");
    dto.tool = r.text("tool");
    dto.display = r.text("display");
    dto.command = r.text("command");
    dto.riskLevel = r.text("risk_level");
    dto.mutating = r.truth("mutating");
    dto.autoApproved = r.truth("auto_approved");
    dto.status = r.text("status");
    dto.content = r.text("content");
    dto.message = r.text("message");
    dto.serverId = r.text("server_id");
    return dto;
}
