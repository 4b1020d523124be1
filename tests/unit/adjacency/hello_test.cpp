/*
 * Pins down the bytes and timing of the router hellos that a router builds, and the faults for
 * which received hellos are refused. The build tests fill adjacency slots by hand and compare the
 * output of BuildRouterHello byte by byte; one test drives received hellos and the fake clock to
 * see when extra hellos leave. The validation tests set up a ReceivedPacket themselves and call
 * the validators directly, without DispatchMessage.
 */
#include "adjacency/hello.h"

#include <gtest/gtest.h>

#include "unit/adjacency/hello_frames.h"

namespace norvane::test {
namespace {

std::vector<uint8_t> Built(const ReceivedPacket& p) {
    // Copies the bytes out, because successive builds reuse the router's one HelloBuffer and a
    // kept pointer would show the later hello.
    return std::vector<uint8_t>(p.payload, p.payload + p.payloadLength);
}

TEST(RouterHelloBuild, EmptyTableGivesTheReferenceHello) {
    LoneRouter lone(1, 11, 2, 64);
    const ReceivedPacket& hello = BuildRouterHello(*lone.r, OwnAddress(*lone.r), *lone.circuit);
    // By offset: flags at 0, version 2.0.0 at 1, the ID of 1.11 at 4, info 1 for Level 2 at 10,
    // 0x05DA or 1498 at 11, priority 64 at 13, the 15 second timer at 15, E-LIST length 8 at 18
    // and RS-LIST length 0 at 26.
    const std::vector<uint8_t> expected = {0x0B, 0x02, 0x00, 0x00, 0xAA, 0x00, 0x04, 0x00, 0x0B,
                                           0x04, 0x01, 0xDA, 0x05, 0x40, 0x00, 0x0F, 0x00, 0x00,
                                           0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    EXPECT_EQ(Built(hello), expected);
    EXPECT_EQ(hello.rawLength, 27);
    EXPECT_EQ(hello.raw, lone.r->HelloBuffer);

    lone.r->config.level = 1;
    EXPECT_EQ(BuildRouterHello(*lone.r, OwnAddress(*lone.r), *lone.circuit).payload[10], 2);
}

TEST(RouterHelloBuild, ListsTheCircuitsRoutersWithStateAndNothingElse) {
    LoneRouter lone(1, 11, 2, 64);
    auto place = [&](int slot, int32_t type, int node, int isUp, uint8_t priority, Circuit* circuit) {
        Adjacency& a = lone.r->adjacencies[slot];
        a.type = type;
        a.address = {SingleNode, 1, node};
        a.isUp = isUp;
        a.priority = priority;
        a.circuit = circuit;
        return &a;
    };
    // Router 1.20 is up with priority 64, so its state byte is 0x80 + 0x40 = 0xC0; 1.21 is not up
    // and shows its bare priority 32, 0x20. Two entries give an RS-LIST of 14, an E-LIST of 14 + 8
    // = 22 and a message of 27 + 14 = 41 bytes.
    Adjacency* a = place(17, Level2Router, 20, 1, 64, lone.circuit);
    place(18, Level2Router, 40, 1, 64, lone.second);  // heard on the other circuit only
    Adjacency* b = place(19, Level1Router, 21, 0, 32, lone.circuit);
    place(51, Endnode, 30, 1, 0, lone.circuit);  // end nodes are not in the RS-LIST

    const std::vector<uint8_t> m = Built(BuildRouterHello(*lone.r, OwnAddress(*lone.r), *lone.circuit));
    ASSERT_EQ(m.size(), 41u);
    EXPECT_EQ(m[18], 22);
    EXPECT_EQ(m[26], 14);
    EXPECT_EQ(std::vector<uint8_t>(m.begin() + 27, m.end()),
              (std::vector<uint8_t>{0xAA, 0x00, 0x04, 0x00, 0x14, 0x04, 0xC0,  //
                                    0xAA, 0x00, 0x04, 0x00, 0x15, 0x04, 0x20}));

    // The other circuit's hello lists its router alone.
    const std::vector<uint8_t> other = Built(BuildRouterHello(*lone.r, OwnAddress(*lone.r), *lone.second));
    EXPECT_EQ(std::vector<uint8_t>(other.begin() + 26, other.end()),
              (std::vector<uint8_t>{7, 0xAA, 0x00, 0x04, 0x00, 0x28, 0x04, 0xC0}));

    // A rebuild after the table emptied leaves no trace of the old list.
    a->type = Free;
    b->type = Free;
    const std::vector<uint8_t> empty = Built(BuildRouterHello(*lone.r, OwnAddress(*lone.r), *lone.circuit));
    EXPECT_EQ(empty.size(), 27u);
    // The first byte after the short hello held 0xAA from the earlier lists, so a zero here shows
    // that the build clears the rest of the buffer.
    EXPECT_EQ(lone.r->HelloBuffer[27], 0);
}

TEST(RouterHelloBuild, FullRouterRangeNeverOverrunsTheBuffer) {
    // During an eviction all 34 router slots are taken for a moment.
    LoneRouter lone;
    for (int slot = kFirstRouterSlot; slot <= kLastRouterSlot; ++slot) {
        lone.r->adjacencies[slot].type = Level2Router;
        lone.r->adjacencies[slot].address = {SingleNode, 2, slot};
        lone.r->adjacencies[slot].circuit = lone.circuit;
    }
    const ReceivedPacket& hello = BuildRouterHello(*lone.r, OwnAddress(*lone.r), *lone.circuit);
    // The lengths have room for 33 entries, 27 + 7 * 33 = 258 bytes, while 34 slots are taken. The
    // surplus router is left out of the list, and both length bytes must agree with what was
    // written.
    EXPECT_EQ(hello.payloadLength, kHelloBufferSize);
    EXPECT_EQ(hello.payload[26], 7 * 33);
    EXPECT_EQ(hello.payload[18], 7 * 33 + 8);
}

TEST(RouterHelloBuild, ExtraHellosAreAFullSecondApartAcrossASecondBoundary) {
    LoneRouter lone;
    auto hellos = [&] {
        size_t n = 0;
        for (const SentFrame& f : lone.segment.trace) n += f.bytes[0] == 0xAB && f.bytes[3] == 3;
        return n;
    };
    // Measured from the start, the first hello leaves at 900 ms and the second router arrives at
    // 1100 ms. At 1999 ms the extra hello is still held, and at 2000 ms, a new whole second, it
    // goes out.
    lone.clock.AdvanceMs(900);
    lone.Receive(RouterHello({SingleNode, 1, 20}, 2, 64));  // a new router: at once
    RunDueTimers(*lone.r);
    ASSERT_EQ(hellos(), 1u);
    lone.clock.AdvanceMs(200);  // the next second has begun, but not a second passed
    lone.Receive(RouterHello({SingleNode, 1, 21}, 2, 64));
    RunDueTimers(*lone.r);
    lone.clock.AdvanceMs(899);  // a second since the first has passed, but the timer counts whole seconds
    RunDueTimers(*lone.r);
    EXPECT_EQ(hellos(), 1u);
    lone.clock.AdvanceMs(1);
    RunDueTimers(*lone.r);
    EXPECT_EQ(hellos(), 2u);
}

struct ValidationCase {
    const char* what;
    std::vector<uint8_t> message;
    const char* line;  // nullptr: valid
};

std::vector<uint8_t> WithLengths(size_t size, uint8_t eList, uint8_t rsList) {
    std::vector<uint8_t> m(size, 0);
    m[0] = 0x0B;
    if (size > 18) m[18] = eList;
    if (size > 26) m[26] = rsList;
    return m;
}

TEST(RouterHelloValidation, EachFaultHasItsLineAndADump) {
    // The E-LIST starts at offset 19, so a length of 16 needs 35 bytes and fails with 34. Its
    // length must be at least 8 and equal the RS-LIST length plus 8, and the RS-LIST must be a
    // multiple of 7. A length of 8 for E-LIST 15 breaks both RS-LIST rules and is reported as
    // incomplete, so that check comes first.
    const ValidationCase cases[] = {
        {"18 bytes", WithLengths(18, 0, 0), "Router Hello message too short\n"},
        {"E-LIST past the end", WithLengths(34, 16, 7), "Router Hello message too short for E-LIST.\n"},
        {"19 bytes, E-LIST 0", WithLengths(19, 0, 0), "Router Hello message E-LIST is too short, length is 0.\n"},
        {"E-LIST 7", WithLengths(27, 7, 0), "Router Hello message E-LIST is too short, length is 7.\n"},
        {"RS-LIST 8", WithLengths(35, 15, 8), "Router Hello message RS-LIST incomplete.\n"},
        {"RS-LIST 0 for E-LIST 15", WithLengths(34, 15, 0), "Router Hello message RS-LIST length mismatch.\n"},
        {"one entry", WithLengths(34, 15, 7), nullptr},
        {"empty list", WithLengths(27, 8, 0), nullptr},
        {"trailing bytes", WithLengths(40, 8, 0), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LoneRouter lone;
        const std::vector<uint8_t> frame = Frame({SingleNode, 1, 99}, c.message);
        ReceivedPacket p;
        p.raw = frame.data();
        p.rawLength = static_cast<int32_t>(frame.size());
        p.payload = frame.data() + 16;
        p.payloadLength = static_cast<int32_t>(c.message.size());
        const int ok = ValidateRouterHello(*lone.r, p);
        if (c.line == nullptr) {
            EXPECT_EQ(ok, 1);
            EXPECT_EQ(lone.Log(), "");
        } else {
            EXPECT_EQ(ok, 0);
            EXPECT_EQ(lone.Log(), std::string(c.line) + "Bad packet dump.  Packet raw length = " +
                                      std::to_string(frame.size()) + "\n" + Hex(frame) + "\n");
        }
    }
}

TEST(EndnodeHelloValidation, LinesWithoutDump) {
    struct Case {
        size_t size;
        uint8_t dataLength;
        const char* line;
    };
    // A message needs 32 + dataLength bytes: 9 data bytes need 41 and fail with 40, while 8 just
    // fit. The length 255 must be read as unsigned; as -1 it would pass.
    const Case cases[] = {
        {31, 0, "Endnode Hello message too short\n"},
        {40, 9, "Endnode Hello message too short for DATA.\n"},
        {40, 8, nullptr},
        {32, 0, nullptr},
        {32, 255, "Endnode Hello message too short for DATA.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        LoneRouter lone;
        std::vector<uint8_t> m(c.size, 0);
        m[0] = 0x0D;
        if (c.size > 31) m[31] = c.dataLength;
        ReceivedPacket p;
        p.raw = m.data();
        p.rawLength = static_cast<int32_t>(m.size());
        p.payload = m.data();
        p.payloadLength = static_cast<int32_t>(m.size());
        EXPECT_EQ(ValidateEndnodeHello(*lone.r, p), c.line ? 0 : 1);
        EXPECT_EQ(lone.Log(), c.line ? c.line : "");
    }
}

}  // namespace
}  // namespace norvane::test
