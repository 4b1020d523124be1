#include "status/status_server.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/sockets.h"
#include "router.h"
#include "status/http_request.h"
#include "status/route_page.h"
#include "status/status_documents.h"
#include "status/status_page.h"
#include "status/status_view.h"

namespace norvane {

namespace {

// A connection gets this long (whole seconds of the router's clock, so up to
// one more) to send its request, and as long again to take the answer.
constexpr int64_t kConnectionSeconds = 5;
// An answer never grows beyond this; the documents stay far below it.
constexpr size_t kMaxResponse = 1 << 20;
// While an answer waits for room in the socket, writes are tried this often.
constexpr int64_t kWriteRetryMs = 100;
constexpr int64_t kDeadlineCheckMs = 1000;

enum class Phase { Free, Reading, Writing, Draining };

struct Connection {
    Phase phase = Phase::Free;
    SocketHandle socket = kNoSocket;
    int64_t since = 0;
    size_t received = 0;
    char in[kMaxRequestHead];
    std::string out;
    size_t sent = 0;
};

}  // namespace

struct StatusServer {
    SocketHandle listener = kNoSocket;
    WaitHandle event = kNoWaitHandle;  // Windows: shared by every status socket
    StatusView view;         // start time, node names, the last minute of counters
    int64_t lastServed = 0;  // when ServeStatus last looked at the time-outs
    int open = 0;            // connections held, after the last ServeStatus
    int writing = 0;         // of them, answers waiting for room
    Connection connections[kMaxStatusConnections];
};

void DeleteStatusServer(StatusServer* server) { delete server; }

namespace {

const char* ReasonText(int code) {
    switch (code) {
        case 200: return "OK";
        case 400: return "Bad Request";
        case 404: return "Not Found";
        case 405: return "Method Not Allowed";
        case 431: return "Request Header Fields Too Large";
        default: return "Internal Server Error";
    }
}

std::string Response(int code, const char* contentType, const std::string& body) {
    if (body.size() > kMaxResponse) return Response(500, "text/plain; charset=utf-8", "Answer too large\n");
    char head[256];
    std::snprintf(head, sizeof head,
                  "HTTP/1.1 %d %s\r\nContent-Type: %s\r\nContent-Length: %zu\r\nCache-Control: no-store\r\n"
                  "%sConnection: close\r\n\r\n",
                  code, ReasonText(code), contentType, body.size(), code == 405 ? "Allow: GET\r\n" : "");
    return head + body;
}

std::string ErrorResponse(int code) { return Response(code, "text/plain; charset=utf-8", std::string(ReasonText(code)) + "\n"); }

// A decimal number of at most four digits filling the whole text.
bool ReadNumber(std::string_view text, int& value) {
    if (text.empty() || text.size() > 4) return false;
    value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return true;
}

// A route view: the page, or its JSON for a path ending in ".json" or a
// client that asks for JSON.
std::string RouteAnswer(const Router& r, const StatusView& view, bool area, int number, bool json) {
    const nlohmann::ordered_json doc = RouteDocument(r, view, area, number);
    if (doc.is_null()) return ErrorResponse(404);
    if (json) return Response(200, "application/json", doc.dump(1) + "\n");
    return Response(200, "text/html; charset=utf-8", RoutePage(r, doc));
}

std::string Answer(const Router& r, const StatusView& view, std::string_view target, bool wantsJson) {
    const size_t query = target.find('?');
    if (query != std::string_view::npos) target = target.substr(0, query);
    constexpr const char* kJson = "application/json";
    if (target == "/") return Response(200, "text/html; charset=utf-8", StatusPage(r, view));
    if (target == "/status.json") return Response(200, kJson, StatusDocument(r, view).dump(1) + "\n");
    constexpr std::string_view kRoutes = "/routes/";
    constexpr std::string_view kAreas = "/areas/";
    constexpr std::string_view kJsonSuffix = ".json";
    const bool jsonSuffix = target.size() > kJsonSuffix.size() &&
                            target.substr(target.size() - kJsonSuffix.size()) == kJsonSuffix;
    if (jsonSuffix) target = target.substr(0, target.size() - kJsonSuffix.size());
    if (target.substr(0, kRoutes.size()) == kRoutes) {
        const std::string_view address = target.substr(kRoutes.size());
        const size_t dot = address.find('.');
        int area = 0;
        int node = 0;
        if (dot != std::string_view::npos && ReadNumber(address.substr(0, dot), area) &&
            ReadNumber(address.substr(dot + 1), node) && area == r.config.area)
            return RouteAnswer(r, view, false, node, jsonSuffix || wantsJson);
    } else if (target.substr(0, kAreas.size()) == kAreas) {
        int area = 0;
        if (ReadNumber(target.substr(kAreas.size()), area))
            return RouteAnswer(r, view, true, area, jsonSuffix || wantsJson);
    }
    return ErrorResponse(404);
}

// abort: a connection past its time drops what it still holds.
void Close(Connection& c, bool abort = false) {
    if (abort) PlatformTcpAbort(c.socket);
    else PlatformCloseSocket(c.socket);
    c.socket = kNoSocket;
    c.phase = Phase::Free;
    c.received = 0;
    std::string().swap(c.out);  // an idle slot holds no answer
    c.sent = 0;
}

void StartAnswer(Connection& c, std::string answer, int64_t now) {
    c.out = std::move(answer);
    c.sent = 0;
    c.phase = Phase::Writing;
    c.since = now;
}

void Accept(Router& r, StatusServer& server) {
    for (;;) {
        const SocketHandle s = PlatformTcpAccept(server.listener);
        if (s == kNoSocket) return;
        Connection* slot = nullptr;
        for (Connection& c : server.connections)
            if (c.phase == Phase::Free) {
                slot = &c;
                break;
            }
        // Beyond the limit a connection is closed at once.
        if (slot == nullptr || !PlatformSelectTcp(s, server.event)) {
            PlatformCloseSocket(s);
            continue;
        }
        slot->socket = s;
        slot->phase = Phase::Reading;
        slot->since = r.clock->Now();
        slot->received = 0;
    }
}

void ReadRequest(const Router& r, StatusServer& server, Connection& c) {
    for (;;) {
        const size_t room = sizeof c.in - c.received;
        if (room > 0) {
            const int n = PlatformTcpReceive(c.socket, reinterpret_cast<uint8_t*>(c.in) + c.received, room);
            if (n == 0 || (n < 0 && !PlatformWouldBlock(PlatformSocketError()))) {
                Close(c);
                return;
            }
            if (n < 0) return;  // nothing more for now
            c.received += static_cast<size_t>(n);
        }
        const ParsedRequest request = ParseRequest(c.in, c.received);
        const int64_t now = r.clock->Now();
        switch (request.verdict) {
            case RequestVerdict::Incomplete: continue;
            case RequestVerdict::Get:
                StartAnswer(c, Answer(r, server.view, request.target, PrefersJson(std::string_view(c.in, c.received))),
                            now);
                return;
            case RequestVerdict::OtherMethod: StartAnswer(c, ErrorResponse(405), now); return;
            case RequestVerdict::Malformed: StartAnswer(c, ErrorResponse(400), now); return;
            case RequestVerdict::TooLarge: StartAnswer(c, ErrorResponse(431), now); return;
        }
    }
}

void WriteAnswer(Connection& c) {
    while (c.sent < c.out.size()) {
        const int n = PlatformTcpSend(c.socket, reinterpret_cast<const uint8_t*>(c.out.data()) + c.sent,
                                      c.out.size() - c.sent);
        if (n < 0) {
            Close(c);
            return;
        }
        if (n == 0) return;  // the socket is full; tried again later
        c.sent += static_cast<size_t>(n);
    }
    // Answered: end our side, and read what the client still sends until it
    // closes, so that unread request bytes do not reset the answer away.
    PlatformTcpShutdownSend(c.socket);
    std::string().swap(c.out);
    c.phase = Phase::Draining;
}

void Drain(Connection& c) {
    uint8_t discard[4096];
    for (;;) {
        const int n = PlatformTcpReceive(c.socket, discard, sizeof discard);
        if (n > 0) continue;
        if (n < 0 && PlatformWouldBlock(PlatformSocketError())) return;
        Close(c);
        return;
    }
}

// Once a second, the counters for the rates; the server may be gone by then.
void SampleStatus(Router& r, Timer&, const char*, void*) {
    if (r.status) TakeSample(r, r.status->view.history);
}

}  // namespace

int OpenStatusServer(Router& r) {
    if (!r.config.StatusConfigured) return 0;
    const Configuration& config = r.config;
    // A router with Ethernet circuits only has not started the socket library
    // yet (starting it again is harmless: Windows counts the starts).
    if (!PlatformStartSockets()) {
        Log(r, 1, "Sockets: %s error %d\n", "startup", PlatformSocketError());
        return 0;
    }
    uint8_t address[4];
    int error = 0;
    if (!PlatformLookUpHost(config.statusAddress.c_str(), address, error)) {
        Log(r, 1, "Cannot resolve status address %s, status page not started\n", config.statusAddress.c_str());
        return 0;
    }
    auto server = std::make_unique<StatusServer>();
    server->event = PlatformCreateSocketEvent(nullptr);
    server->listener = PlatformTcpListen(address, config.statusPort);
    if (server->event == kNoWaitHandle || server->listener == kNoSocket ||
        !PlatformSelectTcp(server->listener, server->event)) {
        const int code = PlatformSocketError();
        Log(r, 1, "Cannot listen for status on %s:%d: %s, status page not started\n", config.statusAddress.c_str(),
            config.statusPort, SystemErrorText(code).c_str());
        if (server->listener != kNoSocket) PlatformCloseSocket(server->listener);
        return 0;
    }
    server->view.startedAt = r.clock->Now();
    if (!config.statusNames.empty()) LoadNodeNames(r, config.statusNames, server->view.names);
    AddTimer(r, "StatusSample", r.clock->Now() + 1, 1, nullptr, SampleStatus);
    Log(r, 0, "Status page at http://%d.%d.%d.%d:%d/\n", address[0], address[1], address[2], address[3],
        config.statusPort);
    r.status.reset(server.release());
    return 1;
}

void CloseStatusServer(Router& r) {
    if (!r.status) return;
    for (Connection& c : r.status->connections)
        if (c.phase != Phase::Free) Close(c);
    PlatformCloseSocket(r.status->listener);
    r.status.reset();
}

int StatusWaitHandles(const Router& r, WaitHandle* out) {
    const StatusServer* server = r.status.get();
    if (server == nullptr) return 0;
    int count = 0;
    out[count++] = PlatformSocketWaitHandle(server->listener, server->event);
#ifndef _WIN32
    // A connection that is being answered is not read, so its readiness
    // would only wake the loop again and again; writes are retried instead.
    for (const Connection& c : server->connections)
        if (c.phase == Phase::Reading || c.phase == Phase::Draining) out[count++] = static_cast<WaitHandle>(c.socket);
#endif
    return count;
}

int64_t StatusWaitLimitMs(const Router& r) {
    const StatusServer* server = r.status.get();
    if (server == nullptr) return -1;
    int64_t limit = -1;
    for (const Connection& c : server->connections) {
        if (c.phase == Phase::Writing) return kWriteRetryMs;
        if (c.phase != Phase::Free) limit = kDeadlineCheckMs;
    }
#ifdef _WIN32
    // A Windows socket's network event is re-armed only by the call that
    // matches it, and one missed under Wine left a request unanswered; the
    // server also looks at its sockets once a second, so nothing waits longer.
    if (limit < 0) limit = kDeadlineCheckMs;
#endif
    return limit;
}

void ServeStatus(Router& r) {
    StatusServer* server = r.status.get();
    if (server == nullptr) return;
    Accept(r, *server);
    const int64_t now = r.clock->Now();
    server->lastServed = now;
    server->open = 0;
    server->writing = 0;
    for (Connection& c : server->connections) {
        if (c.phase == Phase::Free) continue;
        if (now - c.since > kConnectionSeconds) {
            Close(c, true);
            continue;
        }
        if (c.phase == Phase::Reading) ReadRequest(r, *server, c);
        if (c.phase == Phase::Writing) WriteAnswer(c);
        if (c.phase == Phase::Draining) Drain(c);
        if (c.phase != Phase::Free) ++server->open;
        if (c.phase == Phase::Writing) ++server->writing;
    }
}

void ServeStatusWhenDue(Router& r) {
    const StatusServer* server = r.status.get();
    if (server == nullptr) return;
#ifndef _WIN32
    if (server->open == 0) return;
#endif
    if (server->writing > 0 || r.clock->Now() != server->lastServed) ServeStatus(r);
}

}  // namespace norvane
