#include "link/send_queue.h"

#include <algorithm>
#include <cstring>

#include "link/udp_socket.h"
#include "router.h"

namespace norvane {

namespace {

// How many frames from first on have first's length, as many as one
// segmented send may carry.
int EqualRun(const SendQueue& q, int first) {
    const int32_t size = q.length[first];
    const int cap = size > 0 ? std::min(kMaxSendBatch, kMaxSegmentedBytes / size) : 1;
    int n = 1;
    while (first + n < q.count && n < cap && q.length[first + n] == size) ++n;
    return n;
}

bool Segmentable(const SendQueue& q, int first, int run) {
    return q.segments && run >= 2 && q.length[first] <= kMaxSegmentLength;
}

// Sends frames first .. first + n - 1, waiting while the socket has no room.
void SendGroup(Router& r, SendQueue& q, int first, int n, bool segmented, BatchSendFn send, void* context) {
    const uint8_t* frames[kMaxSendBatch];
    for (int i = 0; i < n; ++i) frames[i] = q.data[first + i];
    int done = 0;
    int waits = 0;
    while (done < n) {
        int error = 0;
        const int sent = send(context, frames + done, q.length + first + done, n - done, segmented, error);
        if (sent > 0) {
            q.segmentsWorked = q.segmentsWorked || segmented;
            done += sent;
            continue;
        }
        if (PlatformWouldBlock(error) && waits < kMaxWouldBlockWaits) {
            ++waits;
            PlatformSleepMs(1);
            continue;
        }
        if (segmented) {
            // A system without segmenting says so on the first try; a later
            // refusal is this run's (a path with smaller packets).
            if (!q.segmentsWorked && PlatformRefusesSegments(error)) {
                q.segments = false;
                Log(r, 1, "Sockets: %s error %d: sending each datagram by itself\n", "UDP_SEGMENT", error);
            }
            segmented = false;
            continue;
        }
        Log(r, 1, "Sockets: %s error %d\n", "sendto", error);
        ++done;  // that datagram is lost; the ones behind it still go
    }
}

}  // namespace

bool QueueFrame(SendQueue& queue, const uint8_t* frame, int32_t length) {
    if (queue.count == SendQueue::kSize || length < 0 || length > kMaxFrameLength) return false;
    if (length > 0) std::memcpy(queue.data[queue.count], frame, static_cast<size_t>(length));
    queue.length[queue.count++] = length;
    return true;
}

void FlushSendQueue(Router& r, SendQueue& queue, BatchSendFn send, void* context) {
    int first = 0;
    while (first < queue.count) {
        const int run = EqualRun(queue, first);
        if (Segmentable(queue, first, run)) {
            SendGroup(r, queue, first, run, true, send, context);
            first += run;
            continue;
        }
        // Everything up to the next run that can go segmented, in one batch.
        int end = first + run;
        while (end < queue.count) {
            const int next = EqualRun(queue, end);
            if (Segmentable(queue, end, next)) break;
            end += next;
        }
        SendGroup(r, queue, first, end - first, false, send, context);
        first = end;
    }
    queue.count = 0;
}

}  // namespace norvane
