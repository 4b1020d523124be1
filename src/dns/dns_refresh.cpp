#include "dns/dns_refresh.h"
#include "router.h"
namespace norvane {
// Placeholders until DNS refresh lands.
DnsState::~DnsState() {}
int BuildDnsQuery(const char*, uint16_t, uint8_t*, int) { return 0; }
int SendDnsQuery(Router&, const char*, uint16_t, void*) { return 0; }
void PollPeerAddress(Router&, Timer&, const char*, void*) {}
void ReadDnsResponse(Router&) {}
void HandleDnsResponse(Router&, const uint8_t*, int) {}
void UpdatePeerAddress(Router&, const uint8_t*, void*) {}
void StartDns(Router&) {}
}  // namespace norvane
