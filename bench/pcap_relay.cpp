// The machine's own limit for the Ethernet benchmark: capture a frame on one
// interface, transmit it on the other, nothing else. Same capture parameters
// as the router's Ethernet port (snapshot 1518, promiscuous, 1 ms read
// time-out, non-blocking, woken by the capture descriptor).
//   norvane_pcap_relay IN_INTERFACE OUT_INTERFACE
#include <pcap/pcap.h>
#include <poll.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s IN_INTERFACE OUT_INTERFACE\n", argv[0]);
        return 2;
    }
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* in = pcap_open_live(argv[1], 1518, 1, 1, error);
    pcap_t* out = in ? pcap_open_live(argv[2], 1518, 1, 1, error) : nullptr;
    if (!in || !out) {
        std::fprintf(stderr, "pcap relay: %s\n", error);
        return 1;
    }
    pcap_setnonblock(in, 1, error);
    pollfd p{pcap_get_selectable_fd(in), POLLIN, 0};
    for (;;) {
        poll(&p, 1, -1);
        pcap_pkthdr* header;
        const u_char* data;
        while (pcap_next_ex(in, &header, &data) == 1)
            pcap_sendpacket(out, data, static_cast<int>(header->caplen));
    }
}
