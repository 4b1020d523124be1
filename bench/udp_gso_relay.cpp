// The floor for the bridge benchmark with send batching: take every waiting
// datagram in one call (recvmmsg, blocking for the first), send each run of
// equal sizes on as one buffer that the kernel cuts into datagrams
// (UDP_SEGMENT), and the rest one sendto each. One thread, default buffers.
//   norvane_udp_gso_relay LISTEN_PORT DEST_PORT   (both on 127.0.0.1)
#include <netinet/in.h>
#include <netinet/udp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

#include "udp_relay_socket.h"

namespace {

constexpr int kBatch = 64;  // UDP_SEGMENT's limit of segments per send
constexpr size_t kMaxSegmented = 65507;

bool SendSegmented(int s, const sockaddr_in& to, iovec* vectors, int count, uint16_t size) {
    msghdr h{};
    h.msg_name = const_cast<sockaddr_in*>(&to);
    h.msg_namelen = sizeof to;
    h.msg_iov = vectors;
    h.msg_iovlen = static_cast<size_t>(count);
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(uint16_t))] = {};
    h.msg_control = control;
    h.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&h);
    c->cmsg_level = SOL_UDP;
    c->cmsg_type = UDP_SEGMENT;
    c->cmsg_len = CMSG_LEN(sizeof size);
    std::memcpy(CMSG_DATA(c), &size, sizeof size);
    return sendmsg(s, &h, 0) >= 0;
}

}  // namespace

int main(int argc, char** argv) {
    sockaddr_in to;
    const int s = RelaySocket(argc, argv, to);
    if (s < 0) return 1;
    static unsigned char buffers[kBatch][1518];
    iovec vectors[kBatch];
    mmsghdr messages[kBatch];
    for (int i = 0; i < kBatch; ++i) {
        vectors[i] = iovec{buffers[i], sizeof buffers[i]};
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_iov = &vectors[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    iovec out[kBatch];
    bool segments = true;
    for (;;) {
        const int n = recvmmsg(s, messages, kBatch, MSG_WAITFORONE, nullptr);
        if (n <= 0) continue;
        for (int i = 0; i < n;) {
            const unsigned size = messages[i].msg_len;
            int run = 1;
            while (i + run < n && messages[i + run].msg_len == size && (run + 1) * size <= kMaxSegmented) ++run;
            for (int k = 0; k < run; ++k) out[k] = iovec{buffers[i + k], size};
            if (run > 1 && segments && SendSegmented(s, to, out, run, static_cast<uint16_t>(size))) {
                i += run;
                continue;
            }
            segments = segments && run == 1;  // a refusal: this kernel does not segment
            for (int k = 0; k < run; ++k)
                sendto(s, buffers[i + k], size, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
            i += run;
        }
    }
}
