// The name server the system's own resolver uses.
#pragma once
#include <string>

namespace norvane {

// The first IPv4 name server of the system's resolver configuration
// (Linux: /etc/resolv.conf; Windows: the adapters' DNS servers), and in
// source where it was looked for. false when there is none.
bool PlatformSystemNameServer(std::string& address, std::string& source);

// The first "nameserver" line's IPv4 address in resolv.conf text; empty when
// there is none. IPv6 servers are passed over: queries go out over IPv4.
std::string FirstResolvConfNameServer(const std::string& text);

}  // namespace norvane
