// A stand-in for wpcap.dll: the calls the router makes, over two devices and
// a queue of frames that the test fills, plus a few calls for the test to see
// what the router passed in.
#include <windows.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/win32/wpcap_api.h"

using namespace norvane::wpcap;

namespace {

// Answers the router's capture calls without a driver: set-up calls record their arguments in
// globals, and reads are served from a queue in the open FakeHandle. A test queues a frame, which
// sets the handle's event; pcap_next_ex hands the frame out and resets the event once it finds the
// queue empty. The test calls that queue frames, fail reads or add drops work on the device opened
// last, so they need one that is open. The recorded values outlive pcap_close.
char loopbackName[] = "\\Device\\NPF_Loopback";
char loopbackText[] = "Adapter for loopback traffic capture";
char adapterAName[] = "\\Device\\NPF_{FAKE-A}";
char adapterAText[] = "Fake adapter A";
char adapterBName[] = "\\Device\\NPF_{FAKE-B}";

// Defined back to front because each entry points to the next; a caller walks loopback, A, B. B
// has no description, to cover a null text.
Interface adapterB{nullptr, adapterBName, nullptr, nullptr, 0};
Interface adapterA{&adapterB, adapterAName, adapterAText, nullptr, 0};
Interface loopback{&adapterA, loopbackName, loopbackText, nullptr, kInterfaceLoopback};

struct FakeHandle {
    std::string device;
    HANDLE event = nullptr;
    std::deque<std::vector<unsigned char>> queue;
    // Holds the frame handed out last, so the pointer given to the caller stays good until the
    // next frame is read or the handle is closed.
    std::vector<unsigned char> current;
    PacketHeader header{};
    std::string readError;
    unsigned int dropped = 0;
};

FakeHandle* open = nullptr;  // one device at a time is enough here
std::vector<unsigned char> lastSent;
std::vector<Instruction> lastFilter;
// -1 means that the call has not been made yet.
int lastSnapshot = -1, lastPromiscuous = -1, lastTimeout = -1, lastMinToCopy = -1, lastNonBlock = -1;
int failNonBlock = 0;
int freed = 0;

FakeHandle* Fake(Handle* h) { return reinterpret_cast<FakeHandle*>(h); }

}  // namespace

extern "C" {

__declspec(dllexport) int pcap_findalldevs(Interface** list, char*) {
    *list = &loopback;
    return 0;
}

// The list is static, so there is nothing to release; only the return of its true head is counted.
__declspec(dllexport) void pcap_freealldevs(Interface* list) {
    if (list == &loopback) ++freed;
}

__declspec(dllexport) Handle* pcap_open_live(const char* device, int snapshot, int promiscuous, int timeoutMs,
                                             char* errorBuffer) {
    lastSnapshot = snapshot;
    lastPromiscuous = promiscuous;
    lastTimeout = timeoutMs;
    // The loopback device is listed but cannot be opened. The arguments above are recorded even
    // when the open fails.
    if (std::strcmp(device, adapterAName) != 0 && std::strcmp(device, adapterBName) != 0) {
        std::strcpy(errorBuffer, "fake: no such device");
        return nullptr;
    }
    open = new FakeHandle;
    open->device = device;
    // Manual reset: the event stays set through any number of waits until pcap_next_ex finds the
    // queue empty.
    open->event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    return reinterpret_cast<Handle*>(open);
}

__declspec(dllexport) void* pcap_getevent(Handle* h) { return Fake(h)->event; }

// Adapter B stands for a pseudo-device (DLT_NULL); A is Ethernet.
__declspec(dllexport) int pcap_datalink(Handle* h) { return Fake(h)->device == adapterBName ? 0 : 1; }

__declspec(dllexport) int pcap_setmintocopy(Handle*, int size) {
    lastMinToCopy = size;
    return 0;
}

__declspec(dllexport) int pcap_setnonblock(Handle*, int nonBlock, char* errorBuffer) {
    // Recorded before the refusal, so a failed call shows up in the parameters too.
    lastNonBlock = nonBlock;
    if (!failNonBlock) return 0;
    std::strcpy(errorBuffer, "fake: nonblock refused");
    return -1;
}

__declspec(dllexport) int pcap_setfilter(Handle*, Program* program) {
    // Copied, so the test can read the filter after the caller's program is gone.
    lastFilter.assign(program->instructions, program->instructions + program->length);
    return 0;
}

__declspec(dllexport) int pcap_next_ex(Handle* h, PacketHeader** header, const unsigned char** data) {
    FakeHandle* f = Fake(h);
    // A set error wins over frames still in the queue.
    if (!f->readError.empty()) return -1;
    if (f->queue.empty()) {
        ::ResetEvent(f->event);
        return 0;
    }
    f->current = std::move(f->queue.front());
    f->queue.pop_front();
    f->header.capturedLength = static_cast<uint32_t>(f->current.size());
    // A 60-byte frame reports 60 captured and 160 on the wire; a caller that took the wrong field
    // would be caught by its length.
    f->header.length = f->header.capturedLength + 100;  // as if the snapshot had cut it
    *header = &f->header;
    *data = f->current.data();
    return 1;
}

__declspec(dllexport) char* pcap_geterr(Handle* h) { return Fake(h)->readError.data(); }

__declspec(dllexport) int pcap_stats(Handle* h, Stats* stats) {
    stats->received = 0;
    stats->dropped = Fake(h)->dropped;
    stats->interfaceDropped = 7;  // not the router's concern
    return 0;
}

__declspec(dllexport) int pcap_sendpacket(Handle*, const unsigned char* data, int length) {
    lastSent.assign(data, data + length);
    return 0;
}

__declspec(dllexport) void pcap_close(Handle* h) {
    FakeHandle* f = Fake(h);
    ::CloseHandle(f->event);
    // If a second device was opened meanwhile, closing the first must not clear the pointer to the
    // newer one.
    if (f == open) open = nullptr;
    delete f;
}

// What the test drives and reads back.
__declspec(dllexport) void fake_wpcap_queue_frame(const unsigned char* data, int length) {
    // The frame goes in before the event is set, so a woken reader finds it.
    open->queue.emplace_back(data, data + length);
    ::SetEvent(open->event);
}
__declspec(dllexport) void fake_wpcap_fail_reads(const char* text) { open->readError = text; }
__declspec(dllexport) void fake_wpcap_fail_nonblock(int fail) { failNonBlock = fail; }
__declspec(dllexport) void fake_wpcap_drop(unsigned int frames) { open->dropped += frames; }
// Returns the full size even when less was copied: 128 bytes sent with a capacity of 100 copies
// 100 and returns 128.
__declspec(dllexport) int fake_wpcap_sent(unsigned char* out, int capacity) {
    const int n = static_cast<int>(lastSent.size());
    std::memcpy(out, lastSent.data(), static_cast<size_t>(n < capacity ? n : capacity));
    return n;
}
__declspec(dllexport) int fake_wpcap_filter(Instruction* out, int capacity) {
    const int n = static_cast<int>(lastFilter.size());
    std::memcpy(out, lastFilter.data(), sizeof(Instruction) * static_cast<size_t>(n < capacity ? n : capacity));
    return n;
}
// The caller must provide room for six ints, in this order.
__declspec(dllexport) void fake_wpcap_open_parameters(int* values) {
    values[0] = lastSnapshot;
    values[1] = lastPromiscuous;
    values[2] = lastTimeout;
    values[3] = lastMinToCopy;
    values[4] = lastNonBlock;
    values[5] = freed;
}

}  // extern "C"
