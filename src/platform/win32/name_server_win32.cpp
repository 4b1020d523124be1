#include <winsock2.h>
#include <iphlpapi.h>

#include <vector>

#include "platform/name_server.h"

namespace norvane {

bool PlatformSystemNameServer(std::string& address, std::string& source) {
    // Set before the query, so it is filled in on failure too.
    source = "the network adapters' DNS servers";
    ULONG size = sizeof(FIXED_INFO);
    std::vector<unsigned char> buffer(size);
    DWORD rc = ::GetNetworkParams(reinterpret_cast<FIXED_INFO*>(buffer.data()), &size);
    if (rc == ERROR_BUFFER_OVERFLOW) {
        buffer.resize(size);
        rc = ::GetNetworkParams(reinterpret_cast<FIXED_INFO*>(buffer.data()), &size);
    }
    if (rc != NO_ERROR) return false;
    for (const IP_ADDR_STRING* a = &reinterpret_cast<FIXED_INFO*>(buffer.data())->DnsServerList; a; a = a->Next) {
        const std::string text = a->IpAddress.String;
        if (!text.empty() && text != "0.0.0.0") {
            address = text;
            return true;
        }
    }
    return false;
}

}  // namespace norvane
