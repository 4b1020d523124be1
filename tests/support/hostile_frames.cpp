/*
 * Builds received frames as plain byte vectors for tests to feed in. The message builders return
 * only a payload, and EthernetFrame puts addresses, type and length word in front of it.
 * Multi-byte fields go through PutLe, low byte first, and station addresses through NodeMac.
 * Arguments are not range-checked, so a test can also compose values that no real node would send.
 */
#include "support/hostile_frames.h"

#include <cstddef>

namespace norvane::hostile {

namespace {

// Writes only the low 16 bits, low byte first: 1498 (0x05DA) goes out as DA 05.
void PutLe(Bytes& b, unsigned v) {
    b.push_back(static_cast<uint8_t>(v & 0xFF));
    b.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void Append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

}  // namespace

// Node 1.2 gives 1 x 1024 + 2 = 0x0402, so the address ends in 02 04. A node above 1023 carries
// into the area bits.
Bytes NodeMac(int area, int node) {
    const unsigned a = static_cast<unsigned>(area * 1024 + node);
    return {0xAA, 0x00, 0x04, 0x00, static_cast<uint8_t>(a & 0xFF), static_cast<uint8_t>((a >> 8) & 0xFF)};
}
Bytes AllRoutersMac() { return {0xAB, 0x00, 0x00, 0x03, 0x00, 0x00}; }
Bytes AllLevel2RoutersMac() { return {0x09, 0x00, 0x2B, 0x02, 0x00, 0x00}; }
Bytes AllEndNodesMac() { return {0xAB, 0x00, 0x00, 0x04, 0x00, 0x00}; }

// The length word counts the payload alone, not the 16 bytes before it. No fill is added, so a
// short payload makes a short frame.
Bytes EthernetFrame(const Bytes& destination, const Bytes& source, const Bytes& payload) {
    Bytes f = destination;
    Append(f, source);
    f.push_back(0x60);
    f.push_back(0x03);
    PutLe(f, static_cast<unsigned>(payload.size()));
    Append(f, payload);
    return f;
}

Bytes RouterHello(int area, int node, int nodeType, uint8_t priority, uint16_t t3,
                  const std::vector<RsEntry>& rsList) {
    Bytes m = {0x0B, 2, 0, 0};
    Append(m, NodeMac(area, node));
    m.push_back(static_cast<uint8_t>(nodeType & 3));
    PutLe(m, 1498);
    m.push_back(priority);
    m.push_back(0);  // area
    PutLe(m, t3);
    m.push_back(0);  // MPD
    const unsigned rs = static_cast<unsigned>(7 * rsList.size());
    // The outer length covers the 7 name bytes, the inner length byte and the entries of 7 bytes
    // each: two entries give 14 inside and 22 here. Above 35 entries the sum no longer fits the
    // byte and wraps.
    m.push_back(static_cast<uint8_t>(rs + 8));
    for (int i = 0; i < 7; ++i) m.push_back(0);  // NAME
    m.push_back(static_cast<uint8_t>(rs));
    for (const RsEntry& e : rsList) {
        Append(m, NodeMac(e.area, e.node));
        m.push_back(e.priorityAndState);
    }
    return m;
}

Bytes EndnodeHello(int area, int node, uint16_t t3) {
    Bytes m = {0x0D, 2, 0, 0};
    Append(m, NodeMac(area, node));
    m.push_back(3);                                // INFO: end node
    // These 17 bytes put the timer word at offset 28, after 4 + 6 + 1 bytes.
    for (int i = 0; i < 17; ++i) m.push_back(0);  // block size .. neighbour
    PutLe(m, t3);
    m.push_back(0);  // MPD
    m.push_back(0);  // DATA length
    return m;
}

// A ones' complement sum that starts at 1 and adds low-byte-first words. The loop bound leaves out
// the last word, which is the checksum's own place.
uint16_t ChecksumOf(const Bytes& message) {
    uint32_t sum = 1;
    for (std::size_t i = 4; i + 2 < message.size(); i += 2) {
        sum += static_cast<uint32_t>(message[i] | (message[i + 1] << 8));
        // The carry out of 16 bits is added back in: 0xFFFF + 2 = 0x10001 becomes 2. One fold is
        // enough, since two 16-bit values sum to at most 0x1FFFE.
        if (sum > 0xFFFF) sum = (sum - 0x10000) + 1;
    }
    return static_cast<uint16_t>(sum);
}

Bytes RoutingMessageBytes(uint8_t flags, int area, int node, uint16_t startId,
                          const std::vector<uint16_t>& entries) {
    Bytes m = {flags};
    PutLe(m, static_cast<unsigned>(area * 1024 + node));
    m.push_back(0);
    PutLe(m, static_cast<unsigned>(entries.size()));
    PutLe(m, startId);
    for (uint16_t e : entries) PutLe(m, e);
    // The placeholder must be there before ChecksumOf runs, because that skips the last two bytes;
    // without it the last entry would go unsummed.
    PutLe(m, 0);
    const uint16_t sum = ChecksumOf(m);
    m[m.size() - 2] = static_cast<uint8_t>(sum & 0xFF);
    m[m.size() - 1] = static_cast<uint8_t>(sum >> 8);
    return m;
}

// The cost has the low 10 bits: 2 hops at cost 6 give 2054. A cost above 1023 spills into the
// hops.
uint16_t Entry(int hops, int cost) { return static_cast<uint16_t>(hops * 1024 + cost); }

Bytes ShortData(uint8_t flags, int dstArea, int dstNode, int srcArea, int srcNode, uint8_t visits,
                const Bytes& data) {
    Bytes m = {flags};
    PutLe(m, static_cast<unsigned>(dstArea * 1024 + dstNode));
    PutLe(m, static_cast<unsigned>(srcArea * 1024 + srcNode));
    m.push_back(visits);
    Append(m, data);
    return m;
}

// The header is 21 bytes against 6 in ShortData, as it carries both nodes as full station
// addresses.
Bytes LongData(uint8_t flags, int dstArea, int dstNode, int srcArea, int srcNode, uint8_t visits,
               const Bytes& data) {
    Bytes m = {flags, 0, 0};
    Append(m, NodeMac(dstArea, dstNode));
    m.push_back(0);
    m.push_back(0);
    Append(m, NodeMac(srcArea, srcNode));
    m.push_back(0);       // next Level 2 router
    m.push_back(visits);  // visit count
    m.push_back(0);       // service class
    m.push_back(0);       // protocol type
    Append(m, data);
    return m;
}

}  // namespace norvane::hostile
