// The capture library on Windows: wpcap.dll of Npcap or WinPcap, loaded when
// the first Ethernet circuit asks for it. Without it every open fails with a
// text that says what is missing, so the circuit's failure is logged clearly.
#include "platform/win32/capture_wpcap.h"

#include <winsock2.h>
#include <windows.h>
#include <iphlpapi.h>

#include <cstring>

#include "platform/win32/wpcap_api.h"
#include "platform/link_state.h"
#include "platform/wait.h"

namespace norvane {

namespace {

// Looks up one export and stores its address in fn, null when the DLL lacks it. Only the first
// absent name is kept in missing, so a run of calls needs a single test at the end: with
// pcap_getevent and pcap_setfilter both absent, missing reads "pcap_getevent".
template <typename Fn>
bool Resolve(HMODULE module, const char* name, Fn& fn, std::string& missing) {
    fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    if (fn == nullptr && missing.empty()) missing = name;
    return fn != nullptr;
}

wpcap::Handle* AsPcap(CaptureHandle h) { return static_cast<wpcap::Handle*>(h); }

// Wine ships a wpcap.dll of its own over the host's libpcap, but its
// pcap_getevent is an unimplemented stub that ends the process when called,
// and the port cannot wait without that event. Wine marks its built-in DLLs
// with this text right after the DOS header.
bool IsWineBuiltin(HMODULE module) {
    static const char kSignature[] = "Wine builtin DLL";
    // A module handle is the address where the DLL is mapped, so its headers can be read through
    // it. 0x40 is the size of the DOS header, and the length leaves out the literal's terminator,
    // so 16 characters are compared.
    return std::memcmp(reinterpret_cast<const char*>(module) + 0x40, kSignature, sizeof kSignature - 1) == 0;
}

// Only FindAllDevices and OpenLive load the DLL. The methods that take a handle call through the
// resolved pointers without a check, so they need a handle that OpenLive of this same object
// returned. Handles must be closed before the object goes, because the destructor unloads the code
// they run in. LinkState does not use the DLL at all.
class WpcapLibrary final : public CaptureLibrary {
public:
    explicit WpcapLibrary(std::vector<std::string> dllPaths) : paths_(std::move(dllPaths)) {}
    ~WpcapLibrary() override {
        if (module_) ::FreeLibrary(module_);
    }

    // Returns 0 with the devices, possibly none, or -1 with a text in error and an empty list.
    int FindAllDevices(std::vector<CaptureDeviceInfo>& devices, std::string& error) override {
        devices.clear();
        if (!Load(error)) return -1;
        char errorBuffer[wpcap::kErrorBufferSize] = {};
        wpcap::Interface* list = nullptr;
        if (findAllDevs_(&list, errorBuffer) == -1) {
            error = Terminated(errorBuffer);
            return -1;
        }
        // Name and description are copied into strings here because freeAllDevs_ below releases
        // the whole list. Either may be null, which becomes an empty string.
        for (const wpcap::Interface* d = list; d; d = d->next) {
            CaptureDeviceInfo info;
            info.name = d->name ? d->name : "";
            info.description = d->description ? d->description : "";
            info.loopback = (d->flags & wpcap::kInterfaceLoopback) != 0;
            devices.push_back(std::move(info));
        }
        if (list) freeAllDevs_(list);
        // The friendly names come from the IP Helper API, not from the capture library, so a
        // failure there costs only these names and the call still returns 0.
        AttachFriendlyNames(devices, SystemAdapterNames());
        return 0;
    }

    CaptureHandle OpenLive(const std::string& device, int snapshot, int promiscuous, int timeoutMs,
                           std::string& error) override {
        if (!Load(error)) return nullptr;
        char errorBuffer[wpcap::kErrorBufferSize] = {};
        wpcap::Handle* h = openLive_(device.c_str(), snapshot, promiscuous, timeoutMs, errorBuffer);
        // error is written only when the open fails. pcap_open_live can also leave a warning in
        // the buffer on success, and that text is dropped.
        if (h == nullptr) error = Terminated(errorBuffer);
        return h;
    }

    WaitHandle GetEvent(CaptureHandle handle) override {
        void* event = getEvent_(AsPcap(handle));
        // A missing event comes back as null, while the rest of the program marks a missing handle
        // with -1, hence the translation.
        return event ? reinterpret_cast<WaitHandle>(event) : kNoWaitHandle;
    }

    int DataLink(CaptureHandle handle, std::string& name) override {
        const int type = dataLink_(AsPcap(handle));
        const char* text = dataLinkName_ ? dataLinkName_(type) : nullptr;
        // Without the optional name function, or for a type it does not know, name becomes empty
        // and the number alone identifies the link type.
        name = text ? text : "";
        return type;
    }

    int SetMinToCopy(CaptureHandle handle, int size) override { return setMinToCopy_(AsPcap(handle), size); }

    // Not every wpcap.dll has pcap_setdirection, and some refuse it.
    int SetDirectionIn(CaptureHandle handle) override {
        return setDirection_ ? setDirection_(AsPcap(handle), kDirectionIn) : -1;
    }

    int SetNonBlock(CaptureHandle handle, int nonBlock, std::string& error) override {
        char errorBuffer[wpcap::kErrorBufferSize] = {};
        const int rc = setNonBlock_(AsPcap(handle), nonBlock, errorBuffer);
        if (rc != 0) error = Terminated(errorBuffer);
        return rc;
    }

    int SetFilter(CaptureHandle handle, const BpfInstruction* program, int count) override {
        // A negative count would turn into a huge size in the cast below.
        if (count < 0) return -1;
        std::vector<wpcap::Instruction> instructions(static_cast<size_t>(count));
        // Copied field by field, so that the program's own instruction type and wpcap's need not
        // share a layout. The vector has to outlive the setFilter_ call, since compiled only
        // points into it.
        for (int i = 0; i < count; ++i)
            instructions[static_cast<size_t>(i)] = {program[i].code, program[i].jt, program[i].jf, program[i].k};
        wpcap::Program compiled{static_cast<unsigned int>(count), instructions.data()};
        return setFilter_(AsPcap(handle), &compiled);
    }

    // Returns 1 for a packet, 0 when the read time-out passed without one, and a negative value on
    // failure. data and capturedLength are set only with 1. data points into the library's own
    // buffer, so it must be used or copied before the next call on this handle.
    int NextEx(CaptureHandle handle, const uint8_t*& data, int32_t& capturedLength) override {
        wpcap::PacketHeader* header = nullptr;
        const unsigned char* bytes = nullptr;
        const int rc = nextEx_(AsPcap(handle), &header, &bytes);
        if (rc == 1) {
            // Turned into a failure, so that a result of 1 guarantees a usable pointer and length.
            if (header == nullptr || bytes == nullptr) return -1;
            data = bytes;
            capturedLength = static_cast<int32_t>(header->capturedLength);
        }
        return rc;
    }

    std::string GetError(CaptureHandle handle) override {
        const char* text = getErr_(AsPcap(handle));
        return text ? text : "";
    }

    int SendPacket(CaptureHandle handle, const uint8_t* data, int length) override {
        return sendPacket_(AsPcap(handle), data, length);
    }

    int Stats(CaptureHandle handle, uint64_t& dropped) override {
        wpcap::Stats stats{};
        // Both a library without pcap_stats and a failed call give -1 and leave dropped as it was.
        if (stats_ == nullptr || stats_(AsPcap(handle), &stats) != 0) return -1;
        dropped = stats.dropped;
        return 0;
    }

    void Close(CaptureHandle handle) override { close_(AsPcap(handle)); }

    int LinkState(const std::string& device) override { return DeviceLinkState(device); }

private:
    static constexpr int kDirectionIn = 1;  // PCAP_D_IN

    static std::string Terminated(const char* buffer) {
        // The length is bounded by the buffer's size, so a text that fills it without a terminator
        // is still read within bounds. The callers zero the buffer first, so a failure that writes
        // no text gives an empty string.
        return std::string(buffer, strnlen(buffer, wpcap::kErrorBufferSize));
    }

    // Loads the DLL once; a later call after a failure tries again, so that a
    // library installed meanwhile is found.
    bool Load(std::string& error) {
        if (module_) return true;
        // This start value is what gets reported when paths_ is empty and no load was attempted.
        DWORD lastError = ERROR_MOD_NOT_FOUND;
        bool sawWine = false;
        HMODULE module = nullptr;
        // The first path that yields a DLL other than Wine's wins. A Wine DLL is released and the
        // search goes on, since a real one may sit at a later path.
        for (const std::string& path : paths_) {
            // A full path loads the DLL's own dependencies (Packet.dll) from its folder.
            const DWORD flags = path.find('\\') != std::string::npos ? LOAD_WITH_ALTERED_SEARCH_PATH : 0;
            module = ::LoadLibraryExA(path.c_str(), nullptr, flags);
            if (module && IsWineBuiltin(module)) {
                ::FreeLibrary(module);
                module = nullptr;
                sawWine = true;
                continue;
            }
            if (module) break;
            // Read straight after the failed load, before another call can change it. When several
            // paths fail, the last one's code is reported.
            lastError = ::GetLastError();
        }
        // Wine's DLL takes precedence over a load error: if "wpcap.dll" is Wine's and the Npcap
        // path does not exist, the text speaks of Wine and not of a missing module.
        if (module == nullptr && sawWine) {
            error = "the capture library wpcap.dll is Wine's own, which has no working pcap_getevent; "
                    "install Npcap or WinPcap";
            return false;
        }
        if (module == nullptr) {
            error = "the capture library wpcap.dll could not be loaded (" + std::to_string(lastError) + ": " +
                    SystemErrorText(static_cast<int>(lastError)) + "); install Npcap or WinPcap";
            return false;
        }
        // The addresses go straight into the members, even if the check below then fails. Such
        // leftovers do not count as loaded, because module_ is still null, and the next attempt
        // overwrites them.
        std::string missing;
        Resolve(module, "pcap_findalldevs", findAllDevs_, missing);
        Resolve(module, "pcap_freealldevs", freeAllDevs_, missing);
        Resolve(module, "pcap_open_live", openLive_, missing);
        Resolve(module, "pcap_getevent", getEvent_, missing);
        Resolve(module, "pcap_setmintocopy", setMinToCopy_, missing);
        Resolve(module, "pcap_setnonblock", setNonBlock_, missing);
        Resolve(module, "pcap_setfilter", setFilter_, missing);
        Resolve(module, "pcap_next_ex", nextEx_, missing);
        Resolve(module, "pcap_geterr", getErr_, missing);
        Resolve(module, "pcap_sendpacket", sendPacket_, missing);
        Resolve(module, "pcap_close", close_, missing);
        Resolve(module, "pcap_datalink", dataLink_, missing);
        // Only for the refusal's text: a library without it still works.
        std::string optional;
        Resolve(module, "pcap_datalink_val_to_name", dataLinkName_, optional);
        // Only for the status page's kernel drops.
        Resolve(module, "pcap_stats", stats_, optional);
        // The DLL chosen by the loop is the one judged here; when it lacks a required function,
        // the remaining paths are not tried.
        if (!missing.empty()) {
            ::FreeLibrary(module);
            error = "the capture library wpcap.dll has no " + missing + "; install Npcap or WinPcap";
            return false;
        }
        setDirection_ = reinterpret_cast<wpcap::SetDirectionFn>(
            reinterpret_cast<void*>(::GetProcAddress(module, "pcap_setdirection")));
        // Set last, because a non-null module_ makes later calls skip the loading and rely on the
        // required pointers.
        module_ = module;
        return true;
    }

    // Kept for the object's life, since each retry after a failure goes through them again in this
    // order.
    std::vector<std::string> paths_;
    HMODULE module_ = nullptr;
    wpcap::FindAllDevsFn findAllDevs_ = nullptr;
    wpcap::FreeAllDevsFn freeAllDevs_ = nullptr;
    wpcap::OpenLiveFn openLive_ = nullptr;
    wpcap::GetEventFn getEvent_ = nullptr;
    wpcap::SetMinToCopyFn setMinToCopy_ = nullptr;
    wpcap::SetNonBlockFn setNonBlock_ = nullptr;
    wpcap::SetDirectionFn setDirection_ = nullptr;  // optional
    wpcap::SetFilterFn setFilter_ = nullptr;
    wpcap::NextExFn nextEx_ = nullptr;
    wpcap::GetErrFn getErr_ = nullptr;
    wpcap::SendPacketFn sendPacket_ = nullptr;
    wpcap::CloseFn close_ = nullptr;
    wpcap::DataLinkFn dataLink_ = nullptr;
    wpcap::DataLinkNameFn dataLinkName_ = nullptr;
    wpcap::StatsFn stats_ = nullptr;  // optional
};

std::string Utf8(const wchar_t* text) {
    if (text == nullptr) return "";
    // With -1 as the length the count includes the terminator: "LAN" gives 4, and the text is cut
    // to 3 at the end. A result of 1 is an empty text and 0 a failed conversion.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return "";
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    out.resize(static_cast<size_t>(n - 1));
    return out;
}

}  // namespace

std::vector<AdapterName> SystemAdapterNames() {
    std::vector<AdapterName> names;
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    // Starts as an overflow so that the loop runs at all. Each real overflow leaves the needed
    // size in size, and the next round grows the buffer to it. More than one retry is allowed
    // because adapters can appear between two calls.
    ULONG rc = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 3 && rc == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        rc = ::GetAdaptersAddresses(AF_UNSPEC,
                                    GAA_FLAG_SKIP_UNICAST | GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                                        GAA_FLAG_SKIP_DNS_SERVER,
                                    nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (rc != NO_ERROR) return names;
    // The entries and their texts lie inside buffer, so they are copied before it is released.
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next)
        if (a->AdapterName) names.push_back({a->AdapterName, Utf8(a->FriendlyName), a->OperStatus == IfOperStatusUp});
    return names;
}

namespace {

// WinPcap and Npcap in WinPcap-compatible mode put wpcap.dll on the normal
// search path; Npcap on its own keeps it in System32\Npcap.
std::vector<std::string> SystemWpcapPaths() {
    std::vector<std::string> paths{"wpcap.dll"};
    char system[MAX_PATH];
    const UINT n = ::GetSystemDirectoryA(system, sizeof system);
    // The call returns 0 on failure and the needed size when the buffer is too small; in both
    // cases only the plain name remains. The backslashes in this path also make Load take the
    // DLL's dependencies from the Npcap folder.
    if (n > 0 && n < sizeof system) paths.push_back(std::string(system, n) + "\\Npcap\\wpcap.dll");
    return paths;
}

}  // namespace

// The result points into adapters and is valid only as long as that vector is unchanged.
const AdapterName* AdapterOfDevice(const std::string& device, const std::vector<AdapterName>& adapters) {
    // Npcap names a device \\Device\\NPF_ followed by the adapter's name.
    for (const AdapterName& adapter : adapters) {
        const std::string& id = adapter.adapterName;
        // An empty name would match any device that ends in an underscore, and the device must be
        // longer than the name so that at - 1 below is a valid index.
        if (id.empty() || device.size() <= id.size()) continue;
        const size_t at = device.size() - id.size();
        // For "\Device\NPF_{A1}" and the adapter "{A1}", at is 16 - 4 = 12 and the character at 11
        // is the underscore. The comparison is case-sensitive.
        if (device.compare(at, id.size(), id) == 0 && device[at - 1] == '_') return &adapter;
    }
    return nullptr;
}

void AttachFriendlyNames(std::vector<CaptureDeviceInfo>& devices, const std::vector<AdapterName>& adapters) {
    for (CaptureDeviceInfo& device : devices) {
        const AdapterName* adapter = AdapterOfDevice(device.name, adapters);
        if (adapter != nullptr) device.friendlyName = adapter->friendlyName;
    }
}

std::unique_ptr<CaptureLibrary> NewWpcapLibrary(std::vector<std::string> dllPaths) {
    // Nothing is loaded yet, so a missing DLL shows up at the first FindAllDevices or OpenLive.
    return std::make_unique<WpcapLibrary>(std::move(dllPaths));
}

CaptureLibrary& SystemCaptureLibrary() {
    // Built on the first call and shared by the whole process from then on.
    static std::unique_ptr<CaptureLibrary> library = NewWpcapLibrary(SystemWpcapPaths());
    return *library;
}

}  // namespace norvane
