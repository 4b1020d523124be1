// The capture library on Linux: libpcap. The wait handle is the capture's
// selectable descriptor; pcap_setmintocopy does not exist here: immediate mode
// is what hands each frame up as soon as it arrives.
#include <linux/if_packet.h>
#include <pcap/pcap.h>
#include <sys/socket.h>

#include "platform/capture.h"
#include "platform/link_state.h"

namespace norvane {

namespace {

pcap_t* Pcap(CaptureHandle handle) { return static_cast<pcap_t*>(handle); }

struct Libpcap final : CaptureLibrary {
    int FindAllDevices(std::vector<CaptureDeviceInfo>& devices, std::string& error) override {
        char errbuf[PCAP_ERRBUF_SIZE] = {};
        pcap_if_t* list = nullptr;
        if (pcap_findalldevs(&list, errbuf) == -1) {
            error = errbuf;
            return -1;
        }
        devices.clear();
        for (pcap_if_t* d = list; d; d = d->next) {
            CaptureDeviceInfo info;
            info.name = d->name ? d->name : "";
            info.description = d->description ? d->description : "";
            info.loopback = (d->flags & PCAP_IF_LOOPBACK) != 0;
            devices.push_back(info);
        }
        if (list) pcap_freealldevs(list);
        return 0;
    }

    // What pcap_open_live does, with immediate mode on: without it the kernel
    // holds frames until a block fills or the read time-out ends (about a
    // millisecond of delay on every frame at low rates).
    CaptureHandle OpenLive(const std::string& device, int snapshot, int promiscuous, int timeoutMs,
                           std::string& error) override {
        char errbuf[PCAP_ERRBUF_SIZE] = {};
        pcap_t* p = pcap_create(device.c_str(), errbuf);
        if (p == nullptr) {
            error = errbuf;
            return nullptr;
        }
        pcap_set_snaplen(p, snapshot);
        pcap_set_promisc(p, promiscuous);
        pcap_set_timeout(p, timeoutMs);
        pcap_set_immediate_mode(p, 1);
        const int status = pcap_activate(p);
        if (status < 0) {
            // The texts pcap_open_live gives for the same failures.
            const std::string detail = pcap_geterr(p);
            if (status == PCAP_ERROR)
                error = device + ": " + detail;
            else if (detail.empty())
                error = device + ": " + pcap_statustostr(status);
            else
                error = device + ": " + pcap_statustostr(status) + " (" + detail + ")";
            pcap_close(p);
            return nullptr;
        }
        return p;
    }

    WaitHandle GetEvent(CaptureHandle handle) override {
        const int fd = pcap_get_selectable_fd(Pcap(handle));
        return fd < 0 ? kNoWaitHandle : fd;
    }

    int DataLink(CaptureHandle handle, std::string& name) override {
        const int type = pcap_datalink(Pcap(handle));
        const char* text = pcap_datalink_val_to_name(type);
        name = text ? text : "";
        return type;
    }

    int SetMinToCopy(CaptureHandle, int) override { return 0; }

    // libpcap drops outgoing frames only as it reads them; the socket option
    // keeps the kernel from copying them to the capture at all.
    int SetDirectionIn(CaptureHandle handle) override {
        const int one = 1;
        setsockopt(pcap_fileno(Pcap(handle)), SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof one);
        return pcap_setdirection(Pcap(handle), PCAP_D_IN);
    }

    int SetNonBlock(CaptureHandle handle, int nonBlock, std::string& error) override {
        char errbuf[PCAP_ERRBUF_SIZE] = {};
        const int rc = pcap_setnonblock(Pcap(handle), nonBlock, errbuf);
        if (rc != 0) error = errbuf;
        return rc;
    }

    int SetFilter(CaptureHandle handle, const BpfInstruction* program, int count) override {
        std::vector<bpf_insn> code(static_cast<size_t>(count));
        for (int i = 0; i < count; ++i)
            code[static_cast<size_t>(i)] = bpf_insn{program[i].code, program[i].jt, program[i].jf, program[i].k};
        bpf_program compiled{static_cast<u_int>(count), code.data()};
        return pcap_setfilter(Pcap(handle), &compiled);  // copies the program
    }

    int NextEx(CaptureHandle handle, const uint8_t*& data, int32_t& capturedLength) override {
        pcap_pkthdr* header = nullptr;
        const u_char* bytes = nullptr;
        const int rc = pcap_next_ex(Pcap(handle), &header, &bytes);
        if (rc == 1) {
            data = bytes;
            capturedLength = static_cast<int32_t>(header->caplen);
        }
        return rc;
    }

    std::string GetError(CaptureHandle handle) override { return pcap_geterr(Pcap(handle)); }

    // ps_drop: frames that found the capture's ring full; libpcap keeps the
    // total across its reads of the kernel's counter.
    int Stats(CaptureHandle handle, uint64_t& dropped) override {
        pcap_stat stats{};
        if (pcap_stats(Pcap(handle), &stats) != 0) return -1;
        dropped = stats.ps_drop;
        return 0;
    }

    int SendPacket(CaptureHandle handle, const uint8_t* data, int length) override {
        return pcap_sendpacket(Pcap(handle), data, length);
    }

    void Close(CaptureHandle handle) override { pcap_close(Pcap(handle)); }

    int LinkState(const std::string& device) override { return DeviceLinkState(device); }
};

}  // namespace

CaptureLibrary& SystemCaptureLibrary() {
    static Libpcap library;
    return library;
}

}  // namespace norvane
