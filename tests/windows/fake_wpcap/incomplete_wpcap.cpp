// A DLL that offers the device list call and nothing else of the capture
// library, as an old or foreign wpcap.dll might.
extern "C" __declspec(dllexport) int pcap_findalldevs(void** list, char*) {
    *list = nullptr;
    return 0;
}
