// The capture library loaded at run time: missing or incomplete DLLs give a
// clear error text, and a stand-in DLL shows that every call passes its data
// through intact.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>

#include "platform/win32/capture_wpcap.h"
#include "platform/win32/wpcap_api.h"
#include "platform/wait.h"

namespace norvane {
namespace {

TEST(Win32Capture, MissingOrIncompleteLibraryFailsWithAClearText) {
    struct Case {
        std::vector<std::string> paths;
        const char* expected;
    } cases[] = {
        {{"norvane-no-such-wpcap.dll", "C:\\nowhere\\Npcap\\norvane-no-such.dll"}, "wpcap.dll could not be loaded (126: "},
        {{"incomplete_wpcap.dll"}, "wpcap.dll has no pcap_freealldevs"},
    };
    for (const Case& c : cases) {
        auto library = NewWpcapLibrary(c.paths);
        std::vector<CaptureDeviceInfo> devices;
        std::string error;
        EXPECT_EQ(library->FindAllDevices(devices, error), -1);
        EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        EXPECT_NE(error.find("install Npcap or WinPcap"), std::string::npos) << error;
        EXPECT_TRUE(devices.empty());
        std::string openError;
        EXPECT_EQ(library->OpenLive("\\Device\\NPF_{X}", 1518, 1, 1, openError), nullptr);
        EXPECT_EQ(openError, error);
    }
}

bool RunningUnderWine() {
    return ::GetProcAddress(::GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

TEST(Win32Capture, WinesOwnLibraryIsRefusedBeforeItsMissingEventCanEndTheProcess) {
    if (!RunningUnderWine()) GTEST_SKIP() << "not running under Wine";
    // Wine's wpcap.dll loads and lists devices, but calling its pcap_getevent
    // aborts; the library must refuse it while an error can still be logged.
    HMODULE wine = ::LoadLibraryA("wpcap.dll");
    if (wine == nullptr) GTEST_SKIP() << "this Wine has no wpcap.dll";
    ::FreeLibrary(wine);
    std::vector<CaptureDeviceInfo> devices;
    std::string error;
    EXPECT_EQ(SystemCaptureLibrary().FindAllDevices(devices, error), -1);
    EXPECT_NE(error.find("Wine's own"), std::string::npos) << error;
    EXPECT_TRUE(devices.empty());
    // A usable library later in the list is still taken.
    auto library = NewWpcapLibrary({"wpcap.dll", "fake_wpcap.dll"});
    EXPECT_EQ(library->FindAllDevices(devices, error), 0) << error;
    EXPECT_EQ(devices.size(), 3u);
}

// The stand-in's own calls, to drive it and to see what it was given.
struct FakeControls {
    HMODULE module = ::LoadLibraryA("fake_wpcap.dll");
    template <typename Fn>
    Fn Get(const char* name) {
        return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
    }
    void (*queueFrame)(const unsigned char*, int) = Get<void (*)(const unsigned char*, int)>("fake_wpcap_queue_frame");
    void (*failReads)(const char*) = Get<void (*)(const char*)>("fake_wpcap_fail_reads");
    void (*failNonBlock)(int) = Get<void (*)(int)>("fake_wpcap_fail_nonblock");
    int (*sent)(unsigned char*, int) = Get<int (*)(unsigned char*, int)>("fake_wpcap_sent");
    int (*filter)(wpcap::Instruction*, int) = Get<int (*)(wpcap::Instruction*, int)>("fake_wpcap_filter");
    void (*parameters)(int*) = Get<void (*)(int*)>("fake_wpcap_open_parameters");
    void (*drop)(unsigned int) = Get<void (*)(unsigned int)>("fake_wpcap_drop");
};

TEST(Win32Capture, CallsReachTheLoadedLibraryWithTheirData) {
    FakeControls fake;
    ASSERT_NE(fake.module, nullptr) << "fake_wpcap.dll must sit beside the test program";
    ASSERT_NE(fake.queueFrame, nullptr);
    auto library = NewWpcapLibrary({"norvane-no-such-wpcap.dll", "fake_wpcap.dll"});

    std::vector<CaptureDeviceInfo> devices;
    std::string error;
    ASSERT_EQ(library->FindAllDevices(devices, error), 0) << error;
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0].name, "\\Device\\NPF_Loopback");
    EXPECT_TRUE(devices[0].loopback);
    EXPECT_EQ(devices[1].name, "\\Device\\NPF_{FAKE-A}");
    EXPECT_EQ(devices[1].description, "Fake adapter A");
    EXPECT_FALSE(devices[1].loopback);
    EXPECT_EQ(devices[2].description, "");  // the library gave none

    EXPECT_EQ(library->OpenLive("\\Device\\NPF_{NONE}", 1518, 1, 1, error), nullptr);
    EXPECT_EQ(error, "fake: no such device");

    // Adapter B is a pseudo-device to the stand-in; its link type comes through.
    CaptureHandle other = library->OpenLive(devices[2].name, 1518, 1, 1, error);
    ASSERT_NE(other, nullptr);
    std::string linkName = "unset";
    EXPECT_EQ(library->DataLink(other, linkName), 0);
    EXPECT_EQ(linkName, "");  // the stand-in has no pcap_datalink_val_to_name
    library->Close(other);

    CaptureHandle h = library->OpenLive(devices[1].name, 1518, 1, 1, error);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(library->DataLink(h, linkName), kDataLinkEthernet);
    const WaitHandle event = library->GetEvent(h);
    ASSERT_NE(event, kNoWaitHandle);
    EXPECT_EQ(library->SetMinToCopy(h, 0), 0);
    fake.failNonBlock(1);
    std::string nonBlockError;
    EXPECT_EQ(library->SetNonBlock(h, 1, nonBlockError), -1);
    EXPECT_EQ(nonBlockError, "fake: nonblock refused");
    fake.failNonBlock(0);
    EXPECT_EQ(library->SetNonBlock(h, 1, nonBlockError), 0);
    int parameters[6];
    fake.parameters(parameters);
    const int expected[6] = {1518, 1, 1, 0, 1, 1};  // snapshot, promiscuous, time-out, min copy, nonblock, lists freed
    EXPECT_EQ(std::memcmp(parameters, expected, sizeof expected), 0);

    const BpfInstruction program[3] = {{0x28, 0, 0, 12}, {0x15, 5, 1, 0x6003}, {0x06, 0, 0, 1518}};
    EXPECT_EQ(library->SetFilter(h, program, 3), 0);
    wpcap::Instruction installed[8];
    ASSERT_EQ(fake.filter(installed, 8), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(installed[i].code, program[i].code);
        EXPECT_EQ(installed[i].jt, program[i].jt);
        EXPECT_EQ(installed[i].jf, program[i].jf);
        EXPECT_EQ(installed[i].k, program[i].k);
    }

    // A queued frame signals the event and comes back with its captured length.
    WaitHandle handles[1] = {event};
    EXPECT_EQ(WaitForMultipleObjects(1, handles, 0), kWaitTimeout);
    const unsigned char frame[60] = {0xAB, 0x00, 0x00, 0x03, 0x00, 0x00, 0xAA, 0x00, 0x04, 0x00, 0x05, 0x04, 0x60, 0x03};
    fake.queueFrame(frame, sizeof frame);
    EXPECT_EQ(WaitForMultipleObjects(1, handles, 1000), 0);
    const uint8_t* data = nullptr;
    int32_t length = 0;
    ASSERT_EQ(library->NextEx(h, data, length), 1);
    EXPECT_EQ(length, 60);
    EXPECT_EQ(std::memcmp(data, frame, sizeof frame), 0);
    EXPECT_EQ(library->NextEx(h, data, length), 0);

    const uint8_t out[128] = {1, 2, 3, 4, 5};
    EXPECT_EQ(library->SendPacket(h, out, sizeof out), 0);
    unsigned char sent[200];
    ASSERT_EQ(fake.sent(sent, sizeof sent), 128);
    EXPECT_EQ(std::memcmp(sent, out, sizeof out), 0);

    // The driver's drop total, for the circuit's kernel drops.
    uint64_t dropped = 99;
    ASSERT_EQ(library->Stats(h, dropped), 0);
    EXPECT_EQ(dropped, 0u);
    fake.drop(550);
    ASSERT_EQ(library->Stats(h, dropped), 0);
    EXPECT_EQ(dropped, 550u);

    fake.failReads("fake: adapter gone");
    EXPECT_EQ(library->NextEx(h, data, length), -1);
    EXPECT_EQ(library->GetError(h), "fake: adapter gone");
    library->Close(h);
}

TEST(Win32Capture, AdaptersFriendlyNamesGoToTheirNpcapDevices) {
    std::vector<CaptureDeviceInfo> devices(4);
    devices[0].name = "\\Device\\NPF_Loopback";
    devices[1].name = "\\Device\\NPF_{1111-AAAA}";
    devices[2].name = "\\Device\\NPF_{2222-BBBB}";
    devices[3].name = "{1111-AAAA}";  // the adapter name alone is no Npcap device name
    const std::vector<AdapterName> adapters = {
        {"{2222-BBBB}", "Ethernet 2"}, {"{1111-AAAA}", "Wi-Fi"}, {"{3333-CCCC}", "Not captured"}, {"{1111-AAAA", ""}};
    AttachFriendlyNames(devices, adapters);
    EXPECT_EQ(devices[0].friendlyName, "");
    EXPECT_EQ(devices[1].friendlyName, "Wi-Fi");
    EXPECT_EQ(devices[2].friendlyName, "Ethernet 2");
    EXPECT_EQ(devices[3].friendlyName, "");
}

TEST(Win32Capture, DeviceListCarriesTheSystemsAdapterNamesWhereTheyMatch) {
    // The stand-in's devices match no adapter of this system: the list comes
    // back whole, with no friendly name made up.
    auto library = NewWpcapLibrary({"fake_wpcap.dll"});
    std::vector<CaptureDeviceInfo> devices;
    std::string error;
    ASSERT_EQ(library->FindAllDevices(devices, error), 0) << error;
    ASSERT_EQ(devices.size(), 3u);
    for (const CaptureDeviceInfo& d : devices) EXPECT_EQ(d.friendlyName, "") << d.name;
}

}  // namespace
}  // namespace norvane
