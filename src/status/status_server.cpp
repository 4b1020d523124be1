#include "status/status_server.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/sockets.h"
#include "router.h"
#include "status/http_request.h"
#include "status/metrics.h"
#include "status/route_page.h"
#include "status/status_documents.h"
#include "status/status_page.h"
#include "status/status_view.h"

namespace norvane {

namespace {

// A connection gets this long (whole seconds of the router's clock, so up to
// one more) to send its request, and as long again to take the answer.
constexpr int64_t kConnectionSeconds = 5;
// Once answered, a connection waits this long for the client's close before
// it gives its place to the next client.
constexpr int64_t kDrainMs = 1000;
// An answer never grows beyond this; the documents stay far below it.
constexpr size_t kMaxResponse = 1 << 20;
// While an answer waits for room in the socket, writes are tried this often.
constexpr int64_t kWriteRetryMs = 100;
#ifdef _WIN32
// A Windows socket's network event is re-armed only by the call that matches
// it, and one missed under Wine left a request unanswered; so the server
// looks at its sockets this often whatever it waits for.
constexpr int64_t kWindowsPollMs = 1000;
#endif
constexpr int64_t kNever = INT64_MAX;

enum class Phase { Free, Reading, Writing, Draining };

struct Connection {
    Phase phase = Phase::Free;
    SocketHandle socket = kNoSocket;
    int64_t since = 0;      // accepted (Reading) or answer started (Writing), seconds
    int64_t drainEndMs = 0;  // Draining: when the place is given up without the client's close
    size_t received = 0;
    char in[kMaxRequestHead];
    std::string out;
    size_t sent = 0;
};

}  // namespace

struct StatusServer {
    SocketHandle listener = kNoSocket;
    WaitHandle event = kNoWaitHandle;  // Windows: shared by every status socket
    StatusView view;  // start time, node names, the last minute of counters
    // When ServeStatus is next due by the clock: the first time-out, or a
    // write retry; kNever when no connection is open.
    int64_t dueMs = kNever;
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
                  code, ReasonText(code), contentType, body.size(), code == 405 ? "Allow: GET, HEAD\r\n" : "");
    return head + body;
}

// The answer to HEAD: GET's head (its Content-Length included) alone.
std::string WithoutBody(std::string answer) {
    answer.resize(answer.find("\r\n\r\n") + 4);
    return answer;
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
    if (target == "/metrics") return Response(200, kMetricsContentType, MetricsText(r, view.startedAt));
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
            case RequestVerdict::Head: {
                std::string answer = Answer(r, server.view, request.target, request.prefersJson);
                if (request.verdict == RequestVerdict::Head) answer = WithoutBody(std::move(answer));
                StartAnswer(c, std::move(answer), now);
                return;
            }
            case RequestVerdict::OtherMethod: StartAnswer(c, ErrorResponse(405), now); return;
            case RequestVerdict::Malformed: StartAnswer(c, ErrorResponse(400), now); return;
            case RequestVerdict::TooLarge: StartAnswer(c, ErrorResponse(431), now); return;
        }
    }
}

void WriteAnswer(Connection& c, int64_t nowMs) {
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
    c.drainEndMs = nowMs + kDrainMs;
}

void Drain(Connection& c, int64_t nowMs) {
    uint8_t discard[4096];
    for (;;) {
        const int n = PlatformTcpReceive(c.socket, discard, sizeof discard);
        if (n > 0) continue;
        const bool open = n < 0 && PlatformWouldBlock(PlatformSocketError());
        if (open && nowMs < c.drainEndMs) return;
        Close(c);  // closed by the client, failed, or out of time
        return;
    }
}

// A connection's turn: its time-out, then whatever of reading, answering and
// draining can go on.
void Serve(const Router& r, StatusServer& server, Connection& c, int64_t now, int64_t nowMs) {
    if (c.phase == Phase::Free) return;
    if (c.phase != Phase::Draining && now - c.since > kConnectionSeconds) {
        Close(c, true);
        return;
    }
    if (c.phase == Phase::Reading) ReadRequest(r, server, c);
    if (c.phase == Phase::Writing) WriteAnswer(c, nowMs);
    if (c.phase == Phase::Draining) Drain(c, nowMs);
}

// When a connection next needs ServeStatus without a wake-up of its own.
int64_t DueMs(const Connection& c, int64_t nowMs) {
    // Past kConnectionSeconds whole seconds of the clock.
    const int64_t timeOutMs = (c.since + kConnectionSeconds + 1) * 1000;
    switch (c.phase) {
        case Phase::Free: return kNever;
        case Phase::Reading: return timeOutMs;
        case Phase::Writing: return std::min(timeOutMs, nowMs + kWriteRetryMs);
        case Phase::Draining: return c.drainEndMs;
    }
    return kNever;
}

Connection* FreeConnection(StatusServer& server) {
    for (Connection& c : server.connections)
        if (c.phase == Phase::Free) return &c;
    return nullptr;
}

// Whether a new connection is taken in now. With every place held it is not
// while a place only waits for its client's close (a client that reconnects
// at once may be seen before its close): the new one then waits in the listen
// queue, at most kDrainMs. Otherwise it is taken, and closed at once beyond
// the limit.
bool TakesConnections(const StatusServer& server) {
    bool draining = false;
    for (const Connection& c : server.connections) {
        if (c.phase == Phase::Free) return true;
        draining = draining || c.phase == Phase::Draining;
    }
    return !draining;
}

// Takes in the waiting connections, each served at once.
void Accept(const Router& r, StatusServer& server, int64_t now, int64_t nowMs) {
    while (TakesConnections(server)) {
        const SocketHandle s = PlatformTcpAccept(server.listener);
        if (s == kNoSocket) return;
        Connection* slot = FreeConnection(server);
        if (slot == nullptr || !PlatformSelectTcp(s, server.event)) {
            PlatformCloseSocket(s);
            continue;
        }
        slot->socket = s;
        slot->phase = Phase::Reading;
        slot->since = now;
        slot->received = 0;
        Serve(r, server, *slot, now, nowMs);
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
#ifdef _WIN32
    server->dueMs = 0;  // looked at from the first wait on
#endif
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
#ifdef _WIN32
    out[count++] = server->event;  // one for every status socket
#else
    // While new connections wait in the listen queue, the listener's
    // readiness would only wake the loop again and again.
    if (TakesConnections(*server)) out[count++] = static_cast<WaitHandle>(server->listener);
    // A connection that is being answered is not read, so its readiness
    // would only wake the loop again and again; writes are retried instead.
    for (const Connection& c : server->connections)
        if (c.phase == Phase::Reading || c.phase == Phase::Draining) out[count++] = static_cast<WaitHandle>(c.socket);
#endif
    return count;
}

int64_t StatusWaitLimitMs(const Router& r) {
    const StatusServer* server = r.status.get();
    if (server == nullptr || server->dueMs == kNever) return -1;
    return std::max<int64_t>(0, server->dueMs - r.clock->NowMs());
}

void ServeStatus(Router& r) {
    StatusServer* server = r.status.get();
    if (server == nullptr) return;
    const int64_t now = r.clock->Now();
    const int64_t nowMs = r.clock->NowMs();
    // The connections first: the places of clients that have closed since
    // are then free for the clients waiting to connect.
    for (Connection& c : server->connections) Serve(r, *server, c, now, nowMs);
    Accept(r, *server, now, nowMs);
#ifdef _WIN32
    server->dueMs = nowMs + kWindowsPollMs;
#else
    server->dueMs = kNever;
#endif
    for (const Connection& c : server->connections) server->dueMs = std::min(server->dueMs, DueMs(c, nowMs));
}

void ServeStatusWhenDue(Router& r) {
    const StatusServer* server = r.status.get();
    if (server != nullptr && r.clock->NowMs() >= server->dueMs) ServeStatus(r);
}

}  // namespace norvane
