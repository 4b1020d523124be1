/*
 * Checks the routing message codec from both ends: the bytes the builders write from the decided
 * tables, and what the parser accepts, rejects and logs. Tests that build messages first place an
 * adjacency and fill its column, then run a decision, because the builders read the decided minima
 * and not the columns. The last test feeds built messages straight to the parser. Expected
 * checksums come from separate arithmetic, so an error in the routine under test cannot cancel
 * itself out.
 */
#include "routing_fixture.h"

namespace norvane::test {
namespace {

class RoutingMessages : public RoutingFixture {};

struct ChecksumCase {
    uint16_t start;
    std::vector<uint16_t> words;
    uint16_t expected;
};

TEST(RoutingChecksumTest, EndAroundCarry) {
    // The second and third rows differ only in the start value. From 1, adding 65535 gives 10000
    // hex, which folds to 1, and adding 2 gives 3. From 0 the first sum is FFFF with no carry, and
    // adding 2 gives 10001 hex, which folds to 2.
    const ChecksumCase cases[] = {
        {1, {1, 5, 1027}, 0x040A},
        {1, {65535, 2}, 3},
        {0, {65535, 2}, 2},
        {1, {}, 1},
        {1, {0xFFFF}, 1},            // 1 + FFFF = 10000 -> 0000 + 1
        {0xFFFF, {0xFFFF}, 0xFFFF},  // 1FFFE -> FFFE + 1
        {1, {0x8000, 0x8000}, 2},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes(2 * c.words.size());
        for (size_t i = 0; i < c.words.size(); ++i) PutLe16(bytes.data() + 2 * i, c.words[i]);
        EXPECT_EQ(RoutingChecksum(c.start, bytes.data(), static_cast<int>(c.words.size())), c.expected)
            << c.start << " over " << c.words.size() << " words";
    }
}

// The checksum over a built message, computed here without the code under test.
uint16_t SumFrom4(const uint8_t* m, int length) {
    uint32_t sum = 1;
    // Skips the flags, source and zero byte in front and the stored checksum at the end. In a
    // 74-byte message the words at 4 to 70 are summed: COUNT, start id and 32 entries.
    for (int i = 4; i < length - 2; i += 2) {
        sum += static_cast<uint32_t>(m[i] | (m[i + 1] << 8));
        // Folding after each addition is enough: the largest sum, FFFF + FFFF = 1FFFE, folds to
        // FFFF and fits 16 bits again.
        if (sum > 0xFFFF) sum = (sum & 0xFFFF) + 1;
    }
    return static_cast<uint16_t>(sum);
}

TEST_F(RoutingMessages, Level1MessageLayout) {
    Build(5, 11, 2);
    Place(17, Level2Router, 5, 20, 1);
    SetNode(20, 17, 1, 3);
    SetNode(1000, 17, 4, 1000);
    // Moves the column values into the minima that the builder encodes; without it nodes 20 and
    // 1000 would not show up in the messages.
    DecideLevel1(r(), 0, 1023);

    const ReceivedPacket& p = BuildLevel1RoutingMessage(r(), 0, r().circuits[2]);
    ASSERT_EQ(p.payloadLength, kLevel1MessageLength);
    ASSERT_EQ(p.rawLength, kLevel1MessageLength);
    ASSERT_EQ(p.raw, r().level1MessageBuffer);
    ASSERT_EQ(p.payload, r().level1MessageBuffer);
    const uint8_t* m = p.payload;
    EXPECT_EQ(m[0], 7);
    EXPECT_EQ(GetLe16(m + 1), 5 * 1024 + 11);
    EXPECT_EQ(m[3], 0);
    EXPECT_EQ(GetLe16(m + 4), 32);
    EXPECT_EQ(GetLe16(m + 6), 0);
    // 7FFF is hops 31 and cost 1023 packed as hops * 1024 + cost.
    EXPECT_EQ(GetLe16(m + 8 + 2 * 0), 0x7FFF);  // not attached: node 0 unreachable
    EXPECT_EQ(GetLe16(m + 8 + 2 * 11), 0);     // own node
    EXPECT_EQ(GetLe16(m + 8 + 2 * 20), Encode(1, 3));
    EXPECT_EQ(GetLe16(m + 8 + 2 * 21), 0x7FFF);
    EXPECT_EQ(GetLe16(m + 72), SumFrom4(m, 74));

    // The first message lies in the router's own buffer, so it is checked in full before another
    // build can overwrite it.
    const ReceivedPacket& last = BuildLevel1RoutingMessage(r(), 992, r().circuits[2]);
    m = last.payload;
    EXPECT_EQ(GetLe16(m + 6), 992);
    for (int i = 0; i < 32; ++i) {
        const uint16_t expected = 992 + i == 1000 ? Encode(4, 1000) : 0x7FFF;
        EXPECT_EQ(GetLe16(m + 8 + 2 * i), expected) << 992 + i;
    }
    EXPECT_EQ(GetLe16(m + 72), SumFrom4(m, 74));

    // Once attached, node 0 is advertised at hops 0, cost 0.
    SetArea(9, 17, 1, 3);
    // No Level 1 decision is called after this one, so the change in node 0 has to come out of the
    // area decision itself.
    DecideLevel2(r(), 9, 9);
    m = BuildLevel1RoutingMessage(r(), 0, r().circuits[2]).payload;
    EXPECT_EQ(GetLe16(m + 8), 0);
    EXPECT_EQ(GetLe16(m + 72), SumFrom4(m, 74));
}

TEST_F(RoutingMessages, Level2MessageLayout) {
    Build(5, 11, 2);
    Place(17, Level2Router, 9, 1, 1);
    SetArea(9, 17, 2, 7);
    // One below the unreachable value in both fields: it encodes to 7BFE, not 7FFF, and must still
    // be advertised as a route.
    SetArea(63, 17, 30, 1022);
    DecideLevel2(r(), 1, 63);

    const ReceivedPacket& p = BuildLevel2RoutingMessage(r(), r().circuits[2]);
    ASSERT_EQ(p.payloadLength, kLevel2MessageLength);
    ASSERT_EQ(p.rawLength, kLevel2MessageLength);
    ASSERT_EQ(p.payload, r().level2MessageBuffer);
    const uint8_t* m = p.payload;
    EXPECT_EQ(m[0], 9);
    EXPECT_EQ(GetLe16(m + 1), 5 * 1024 + 11);
    EXPECT_EQ(m[3], 0);
    EXPECT_EQ(GetLe16(m + 4), 63);
    EXPECT_EQ(GetLe16(m + 6), 1);
    for (int a = 1; a <= 63; ++a) {
        uint16_t expected = 0x7FFF;
        if (a == 5) expected = 0;
        if (a == 9) expected = Encode(2, 7);
        if (a == 63) expected = Encode(30, 1022);
        // Entries begin with area 1, hence a - 1: area 1 is at offset 8 and area 63 at 132, just
        // before the checksum at 134.
        EXPECT_EQ(GetLe16(m + 8 + 2 * (a - 1)), expected) << a;
    }
    EXPECT_EQ(GetLe16(m + 134), SumFrom4(m, 136));
}

struct ParseFailure {
    const char* what;
    std::vector<uint8_t> bytes;
    const char* log;
};

TEST_F(RoutingMessages, ParserFailures) {
    auto badChecksum = MakeRoutingMessage(7, 1, 2, {{5, {1027}}});  // sum 040A
    // Changes the low byte only, so the message stores 040B while its words still add up to 040A.
    // In the log line, "expected" is the stored value and "was" the computed one.
    badChecksum[badChecksum.size() - 2] = 0x0B;
    auto pastChecksum = MakeRoutingMessage(7, 1, 2, {{0, {1, 2}}});
    // Three entries would end at byte 14, but the checksum starts at 12. The new COUNT also upsets
    // the sum, yet only the length line is expected: segments are checked before the checksum.
    PutLe16(pastChecksum.data() + 4, 3);  // COUNT 3, only 2 entries there
    auto secondBad = MakeRoutingMessage(7, 1, 2, {{0, {1}}, {4, {2, 3}}});
    secondBad.insert(secondBad.end() - 2, {0x00, 0x00});  // 2 stray bytes: too short for a header
    auto noChecksum = MakeRoutingMessage(9, 1, 2, {{1, {1, 2, 3}}});
    // Leaves 15 bytes, so the checksum would start at 13 while the three entries run to 14.
    noChecksum.pop_back();  // the checksum now overlaps the last entry

    const ParseFailure cases[] = {
        {"5 bytes", {7, 1, 4, 0, 1}, "Routing message too short\n"},
        {"empty", {}, "Routing message too short\n"},
        {"7 bytes", {7, 1, 4, 0, 0, 1, 0},
         "Routing message segment header incorrect\nInvalid routing message\n"},
        {"COUNT past the checksum", pastChecksum,
         "Routing message segment length incorrect\nInvalid routing message\n"},
        {"stray bytes after a segment", secondBad,
         "Routing message segment header incorrect\nInvalid routing message\n"},
        {"odd length", noChecksum, "Routing message segment length incorrect\nInvalid routing message\n"},
        {"checksum", badChecksum, "Level 2 Routing Checksum error, expected 040B, was 040A\n"},
        {"6 bytes, checksum not 1", {7, 1, 4, 0, 2, 0},
         "Level 2 Routing Checksum error, expected 0002, was 0001\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh router for each case, since the log is compared as a whole. The reference to its
        // message is taken afterwards because rebuilding destroys the old router.
        Build(1, 1, 1);
        RoutingMessage& m = r().receivedRoutingMessage;
        m.segments.push_back(RoutingSegment{});  // left over from an earlier message
        EXPECT_FALSE(ParseRoutingMessage(r(), PayloadOf(c.bytes), m));
        EXPECT_EQ(Log(), c.log);
        EXPECT_TRUE(m.segments.empty());
    }
}

TEST_F(RoutingMessages, ParsesAnyNumberOfSegments) {
    Build(1, 1, 1);
    RoutingMessage& m = r().receivedRoutingMessage;

    // Source 0C2A hex is 3 * 1024 + 42, station 3.42. With no segments the sum stays at its start
    // value of 1, which makes this six-byte message valid.
    const std::vector<uint8_t> empty = {9, 0x2A, 0x0C, 0, 1, 0};
    ASSERT_TRUE(ParseRoutingMessage(r(), PayloadOf(empty), m));
    EXPECT_EQ(m.segmentCount, 0);
    EXPECT_TRUE(m.segments.empty());
    EXPECT_EQ(m.flags, 9);
    EXPECT_TRUE(SameStation(m.source, {SingleNode, 3, 0x2A}));

    // 43.1000: byte 2 carries the area and the node's top two bits.
    const auto bytes = MakeRoutingMessage(7, 43, 1000, {{5, {1027}}, {0, {}}, {1020, {1, 2, 3, 4, 5}}});
    m.segments.push_back(RoutingSegment{});
    ASSERT_TRUE(ParseRoutingMessage(r(), PayloadOf(bytes), m));
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(m.flags, 7);
    EXPECT_TRUE(SameStation(m.source, {SingleNode, 43, 1000}));
    ASSERT_EQ(m.segmentCount, 3);
    ASSERT_EQ(m.segments.size(), 3u);
    EXPECT_EQ(m.segments[0].count, 1);
    EXPECT_EQ(m.segments[0].startId, 5);
    EXPECT_EQ(m.segments[0].Entry(0), 1027);
    // A segment points into the received bytes and holds no copy, so those bytes must outlive its
    // use.
    EXPECT_EQ(m.segments[0].start, bytes.data() + 4);
    EXPECT_EQ(m.segments[1].count, 0);
    EXPECT_EQ(m.segments[2].startId, 1020);
    EXPECT_EQ(m.segments[2].Entry(4), 5);
    // The sum is 2074, well below 65536, so plain addition gives the same result as end-around
    // carry.
    EXPECT_EQ(GetLe16(bytes.data() + bytes.size() - 2), 1 + 1 + 5 + 1027 + 0 + 0 + 5 + 1020 + 15);
}

TEST_F(RoutingMessages, BuiltMessagesParseBack) {
    Build(2, 7, 2);
    Place(17, Level2Router, 2, 3, 1);
    // Hops stay within 0 to 28 and costs within 0 to 999, so these rows remain reachable; node 30,
    // for example, gets hops 1 and cost 110. The rows in between are left alone, which mixes
    // routes and unreachable nodes in the messages.
    for (int n = 0; n < kNodeRows; n += 3) SetNode(n, 17, n % 29, (n * 37) % 1000);
    for (int a = 1; a < kAreaRows; a += 2) SetArea(a, 17, a % 20, a * 15);
    DecideLevel1(r(), 0, 1023);
    DecideLevel2(r(), 1, 63);
    RoutingMessage& m = r().receivedRoutingMessage;
    for (int start = 0; start < 1024; start += 32) {
        const ReceivedPacket& p = BuildLevel1RoutingMessage(r(), start, r().circuits[2]);
        // Entries are compared before the next build, as the parsed segment still refers to the
        // builder's buffer.
        ASSERT_TRUE(ParseRoutingMessage(r(), p, m)) << start;
        ASSERT_EQ(m.segments.size(), 1u);
        EXPECT_EQ(m.segments[0].startId, start);
        for (int i = 0; i < 32; ++i)
            ASSERT_EQ(m.segments[0].Entry(i), Encode(db().Minhop[start + i], db().Mincost[start + i]));
    }
    ASSERT_TRUE(ParseRoutingMessage(r(), BuildLevel2RoutingMessage(r(), r().circuits[2]), m));
    EXPECT_EQ(m.segments[0].count, 63);
    // Covers all 33 parses above, 32 for nodes and one for areas.
    EXPECT_EQ(Log(), "");
}

}  // namespace
}  // namespace norvane::test
