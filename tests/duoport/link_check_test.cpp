// The link check's core: frames damaged in each way a path can damage them are told apart and
// counted whatever the chunks they arrive in; stream patterns, latency figures, limits, reports.
#include "link_check.h"

#include <gtest/gtest.h>

#include <functional>

using namespace linkcheck;

namespace {

// The stream tests start from these settings too and override the pattern. There count is a number
// of bytes and frameSize the size of one send, so 600 and 64 give nine full sends and one of 24
// bytes.
Settings frames(std::int64_t count, std::size_t size = 32) {
    Settings s;
    s.pattern = Pattern::Frames;
    s.count = count;
    s.frameSize = size;
    s.rate = 1000;  // one send a millisecond
    return s;
}

// Sends everything (one send a millisecond), passes the bytes through damage, delivers them in
// chunks of chunk bytes 5 ms after they were sent, and finishes.
Figures run(const Settings& s, const std::function<std::string(std::string)>& damage, std::size_t chunk) {
    DirectionCheck check(s);
    std::string sent;
    double now = 0;
    // One attempt is made per millisecond until nothing is left to send. The whole stream is
    // collected before any of it is delivered, so damage can work with offsets from its very
    // beginning.
    while (!check.allSent()) {
        if (auto bytes = check.nextDue(now)) sent += *bytes;
        now += 1;
    }
    const std::string arriving = damage(sent);
    // All chunks carry the same arrival time; only the way the bytes are cut differs between runs.
    // If damage leaves nothing, received is never called.
    for (std::size_t at = 0; at < arriving.size(); at += chunk)
        check.received(arriving.substr(at, chunk), now + 5);
    // With nothing arriving, this call is the only sign that the stream is over, so it must come
    // before the figures are read.
    check.finish();
    return check.figures();
}

// The bytes with the one at `at` changed by mask.
std::string flip(std::string bytes, std::size_t at, unsigned char mask = 0xFF) {
    // XOR with a nonzero mask guarantees a different byte: 0xFF inverts all bits, while 1 or 0x40
    // changes a single one. An offset past the end makes at() throw rather than damage nothing
    // unnoticed.
    bytes.at(at) = static_cast<char>(bytes.at(at) ^ mask);
    return bytes;
}

}  // namespace

TEST(LinkCheckFrames, DamageIsToldApartInAnyChunking) {
    constexpr std::size_t F = 32;
    // Frame k starts at k * F only while the stream before it is undamaged, so the cases copy
    // frames out before they insert or replace.
    auto frame = [](std::string& bytes, std::size_t k) { return bytes.substr(k * F, F); };
    struct Case {
        const char* name;
        std::function<std::string(std::string)> damage;
        std::int64_t received, lost, corrupted, duplicated, outOfOrder;
    };
    // The figures follow the order of the struct. Received, lost and corrupted add up to the 20
    // frames sent in each row: a repeated frame is counted only as duplicated, and a late one
    // still counts as received. Rows with several changes work from the back, or flip before they
    // erase, because an erased byte shifts all offsets behind it. The stray bytes end in 0xA5, the
    // first byte of a frame start, directly before a real frame, which must still be found.
    const std::vector<Case> cases = {
        {"clean", [](std::string b) { return b; }, 20, 0, 0, 0, 0},
        {"one byte dropped inside", [](std::string b) { return b.erase(5 * F + 10, 1); }, 19, 1, 0, 0, 0},
        {"a frame's first byte dropped", [](std::string b) { return b.erase(7 * F, 1); }, 19, 1, 0, 0, 0},
        {"last byte dropped", [](std::string b) { return b.erase(b.size() - 1, 1); }, 19, 1, 0, 0, 0},
        {"whole frame dropped", [](std::string b) { return b.erase(3 * F, F); }, 19, 1, 0, 0, 0},
        {"three drops in three frames",
         [](std::string b) { return b.erase(15 * F + 3, 1).erase(9 * F + 30, 1).erase(2 * F + 1, 1); }, 17, 3,
         0, 0, 0},
        {"payload byte inverted", [](std::string b) { return flip(b, 4 * F + 12); }, 19, 0, 1, 0, 0},
        {"start byte inverted", [](std::string b) { return flip(b, 6 * F); }, 19, 0, 1, 0, 0},
        {"last frame's checksum inverted", [](std::string b) { return flip(b, b.size() - 1); }, 19, 0, 1, 0,
         0},
        {"drop and corruption", [](std::string b) { return flip(b, 12 * F + 20, 1).erase(4 * F + 8, 1); }, 18,
         1, 1, 0, 0},
        {"a frame twice", [&](std::string b) { return b.insert(9 * F, frame(b, 8)); }, 20, 0, 0, 1, 0},
        {"two frames swapped",
         [&](std::string b) {
             // Frame 10 has to be saved before frame 11 overwrites it. Swapping two neighbours
             // counts as one frame out of order, not two.
             const std::string a = frame(b, 10);
             b.replace(10 * F, F, frame(b, 11));
             return b.replace(11 * F, F, a);
         },
         20, 0, 0, 0, 1},
        {"stray bytes between frames", [](std::string b) { return b.insert(5 * F, "noise\xA5"); }, 20, 0, 0,
         0, 0},
        {"nothing", [](std::string) { return std::string(); }, 0, 20, 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Single bytes split everything, 7 does not divide 32 so the cuts wander through the
        // frames, F matches the frames until damage shifts them, and 1000 exceeds the whole stream
        // of about 640 bytes, which then comes in one call.
        for (std::size_t chunk : {std::size_t{1}, std::size_t{7}, F, std::size_t{1000}}) {
            SCOPED_TRACE(std::string(c.name) + ", chunks of " + std::to_string(chunk));
            const Figures f = run(frames(20, F), c.damage, chunk);
            EXPECT_EQ(f.unitsSent, 20);
            EXPECT_EQ(f.unitsReceived, c.received);
            EXPECT_EQ(f.lost, c.lost);
            EXPECT_EQ(f.corrupted, c.corrupted);
            EXPECT_EQ(f.duplicated, c.duplicated);
            EXPECT_EQ(f.outOfOrder, c.outOfOrder);
        }
    }
}

TEST(LinkCheckFrames, EachFrameIsIntactAndItsOwn) {
    for (std::size_t size : {kMinFrameSize, std::size_t{200}, kMaxFrameSize}) {
        // The two frame numbers differ by one, and the first consists of the same two byte values
        // as the frame start, so a number can itself resemble a start.
        const std::string a = makeFrame(0x5AA5, size), b = makeFrame(0x5AA6, size);
        EXPECT_EQ(a.size(), size);
        EXPECT_NE(a, b);
        // The search below leaves out the first six bytes and the last two, where 0xA5 may occur.
        // At the smallest size, 12, that leaves four bytes of payload to search.
        EXPECT_EQ(a.substr(0, 2), "\xA5\x5A");
        // No frame start inside the payload.
        EXPECT_EQ(a.substr(6, size - 8).find('\xA5'), std::string::npos);
    }
    EXPECT_EQ(crc16("123456789"), 0x29B1);  // the CRC-16/CCITT-FALSE check value
}

TEST(LinkCheckStreams, ComparedByteByByte) {
    struct Case {
        Pattern pattern;
        std::function<std::string(std::string)> damage;
        std::int64_t received, lost, corrupted;
        std::size_t sendsArrived;  // whole: each has its latency
    };
    // Units are bytes here, and a changed byte counts as both received and corrupted, unlike a
    // damaged frame, which is not counted as received. Of 550 bytes, eight sends of 64 (512 bytes)
    // are whole; the ninth would end at 576, so it yields no latency. A changed byte does not cost
    // its send the latency sample.
    const std::vector<Case> cases = {
        {Pattern::AllBytes, [](std::string b) { return b; }, 600, 0, 0, 10},
        {Pattern::Random, [](std::string b) { return b; }, 600, 0, 0, 10},
        {Pattern::File, [](std::string b) { return b; }, 600, 0, 0, 10},
        {Pattern::AllBytes, [](std::string b) { return flip(b, 300, 0x40); }, 600, 0, 1, 10},
        {Pattern::Random, [](std::string b) { return b.substr(0, 550); }, 550, 50, 0, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(patternName(c.pattern));
        Settings s = frames(600, 64);
        s.pattern = c.pattern;
        s.fileBytes = "line\r\n\x00\xff";
        // Chunks of 13 do not line up with sends of 64, so one arrival can finish a send and begin
        // the next.
        const Figures f = run(s, c.damage, 13);
        EXPECT_FALSE(f.frames);
        EXPECT_EQ(f.unitsSent, 600);
        EXPECT_EQ(f.unitsReceived, c.received);
        EXPECT_EQ(f.lost, c.lost);
        EXPECT_EQ(f.corrupted, c.corrupted);
        EXPECT_EQ(f.latency.count, c.sendsArrived);
    }
    Settings all = frames(512, 64);
    all.pattern = Pattern::AllBytes;
    const std::string bytes = streamBytes(all);
    // The second run of 256 is compared, which shows that the values start again from 0. The cast
    // is needed because plain char may be signed, and bytes from 128 up would then compare as
    // negative.
    for (int v = 0; v < 256; ++v) EXPECT_EQ(static_cast<unsigned char>(bytes[v + 256]), v);
    Settings file = frames(0, 64);
    file.pattern = Pattern::File;
    file.fileBytes = "abc";
    EXPECT_EQ(streamBytes(file), "abc");  // count 0: the file once
}

TEST(LinkCheckPacing, AtTheRateOrTheLineLimit) {
    Settings s = frames(1000, 100);
    // Rate 0 leaves the pace to the line: 8N1 takes ten bits per byte, counting the start and stop
    // bits.
    s.rate = 0;
    s.line = {9600, 8, 'N', 1};  // 960 bytes a second: one 100-byte frame every 104.2 ms
    DirectionCheck line(s);
    EXPECT_NEAR(line.sendIntervalMs(), 104.17, 0.01);
    int sent = 0;
    // Polling every 10 ms hands out a frame at the first poll after it falls due, so the one due
    // at 104.2 goes at 110. The eleventh would be due at about 1042 ms, after the loop has ended.
    for (double now = 0; now <= 1000; now += 10) sent += line.nextDue(now) ? 1 : 0;
    EXPECT_EQ(sent, 10);  // at 0, 104, ..., 937 ms
    // One start bit, seven data bits, one parity bit and two stop bits make 11.
    EXPECT_EQ((LineFormat{115200, 7, 'E', 2}.bitsPerByte()), 11);
    EXPECT_EQ((LineFormat{9600, 8, 'N', 1.5}.text()), "9600 8N1.5");
}

TEST(LinkCheckFigures, LatencyThroughputAndCompletion) {
    EXPECT_EQ(latencyOf({}).count, 0u);
    std::vector<double> samples;
    // With 200 ordered samples the median is the 100th and the 99th percentile the 198th. Both are
    // actual samples; averaging the middle two would give 100.5.
    for (int i = 1; i <= 200; ++i) samples.push_back(i);
    const Latency l = latencyOf(samples);
    EXPECT_EQ(l.medianMs, 100);
    EXPECT_EQ(l.p99Ms, 198);
    EXPECT_EQ(l.maxMs, 200);

    Settings s = frames(10, 100);
    // The rate of 1000 sends a second from frames() still sets the pace, so frame k is due at k
    // ms; the line only serves as the base of linePercent, which may exceed 100, here 104.2.
    s.line = {9600, 8, 'N', 1};
    DirectionCheck check(s);
    for (int k = 0; k < 10; ++k) {
        const auto frame = check.nextDue(k);
        ASSERT_TRUE(frame);
        // On the last pass everything has been sent but one frame is still on its way, so sending
        // alone does not complete the check.
        EXPECT_FALSE(check.complete());
        check.received(*frame, 1000.0 * (k + 1) / 10);  // 1000 bytes in the first second
    }
    EXPECT_TRUE(check.complete());
    const Figures f = check.figures();
    // The time runs from the first send at 0 to the last arrival at 1000 ms. Counting from the
    // first arrival, at 100 ms, would give about 1111 bytes a second.
    EXPECT_NEAR(f.bytesPerSecond, 1000, 0.1);
    EXPECT_NEAR(f.linePercent, 1000.0 / 960 * 100, 0.1);
    EXPECT_EQ(f.latency.maxMs, 1000 - 9);
}

// A device's own bytes between frames (a firmware's greeting) are no progress of the check; a
// frame taken, whole or damaged, is.
TEST(LinkCheckFigures, OnlyFramesMakeProgress) {
    DirectionCheck check(frames(3));
    std::string sent;
    for (double now = 0; !check.allSent(); now += 1)
        if (auto bytes = check.nextDue(now)) sent += *bytes;
    check.received("\r\nWelcome!", 5);
    EXPECT_EQ(check.progress(), 0);
    check.received(sent.substr(0, 32), 6);
    EXPECT_EQ(check.progress(), 1);
    check.received("\r\nWelcome!", 7);
    EXPECT_EQ(check.progress(), 1);
    // The rest holds two frames: the flip damages the first of them and leaves the other intact.
    // Both count, which takes progress from 1 to 3.
    check.received(flip(sent.substr(32), 10), 8);
    check.finish();
    EXPECT_EQ(check.progress(), 3);
    EXPECT_EQ(check.figures().corrupted, 1);
}

TEST(LinkCheckReport, VerdictAgainstTheLimitsInTextAndJson) {
    Settings s = frames(20);
    s.networkMode = "TCP服务端";
    s.limits.maxLatencyMs = 50;
    // The figures are filled in by hand, so the verdict is tested apart from the counting. Only
    // p99 is raised in the bad set while the maximum stays at 5, so the latency limit must be
    // judged by p99. No loss limit is set; the default allows none.
    Figures clean;
    clean.unitsSent = clean.unitsReceived = 20;
    clean.latency = {20, 2, 4, 5};
    Figures bad = clean;
    bad.lost = 2;
    bad.unitsReceived = 18;
    bad.latency.p99Ms = 80;
    const Report passed =
        makeReport(s, {{Direction::SerialToNetwork, clean}, {Direction::NetworkToSerial, clean}});
    EXPECT_TRUE(passed.passed());
    EXPECT_NE(reportText(passed).find("result: PASS"), std::string::npos);
    EXPECT_NE(reportJson(passed).find("\"passed\": true"), std::string::npos);

    // One bad direction fails the whole report, and the clean one adds no failure. The loss is
    // listed before the latency.
    const Report failed =
        makeReport(s, {{Direction::SerialToNetwork, clean}, {Direction::NetworkToSerial, bad}});
    EXPECT_FALSE(failed.passed());
    ASSERT_EQ(failed.failures.size(), 2u);
    // The reports speak English for logs and scripts, the window Chinese.
    EXPECT_EQ(breachText(failed.failures[0], Language::English),
              "network -> serial: 2 frames lost (limit 0)");
    EXPECT_EQ(breachText(failed.failures[1], Language::English),
              "network -> serial: latency p99 80.0 ms (limit 50.0 ms)");
    EXPECT_EQ(breachText(failed.failures[0], Language::Chinese), "网络→串口：丢失 2 帧（上限 0 帧）");
    EXPECT_EQ(breachText(failed.failures[1], Language::Chinese),
              "网络→串口：时延P99 80.0 ms（上限 50.0 ms）");
    EXPECT_NE(reportText(failed).find("  network -> serial: 2 frames lost (limit 0)\n"), std::string::npos);
    const std::string json = reportJson(failed);
    EXPECT_NE(json.find("\"network\": \"TCP服务端\""), std::string::npos);
    EXPECT_NE(json.find("\"lost\": 2"), std::string::npos);
    EXPECT_NE(json.find("\"passed\": false"), std::string::npos);
    EXPECT_NE(json.find("\"failures\": [\"network -> serial: 2 frames lost (limit 0)\""), std::string::npos);
    // Clean figures do not make a pass when the check was stopped early.
    const Report timedOut = makeReport(s, {{Direction::SerialToNetwork, clean}}, StopReason::Timeout);
    EXPECT_FALSE(timedOut.passed());
    EXPECT_NE(reportJson(timedOut).find("\"stopped\": \"timeout\""), std::string::npos);

    s.fileName = "a\"b\\c\n";
    EXPECT_NE(reportJson(makeReport(s, {})).find(R"("file": "a\"b\\c\u000a")"), std::string::npos);
}

TEST(LinkCheckSettings, RefusedOutsideTheirRange) {
    Settings s = frames(10);
    EXPECT_FALSE(invalidSettings(s));
    // The settings are changed step by step from here, so each expectation depends on the lines
    // before it; this size of 11 stays in force to the end.
    s.frameSize = kMinFrameSize - 1;
    EXPECT_EQ(invalidSettings(s), SettingsFault::FrameSize);
    EXPECT_EQ(faultText(SettingsFault::FrameSize, Language::English), "frame size outside 12..4096");
    EXPECT_EQ(faultText(SettingsFault::FrameSize, Language::Chinese), "帧长须在 12..4096 字节之间");
    s.pattern = Pattern::Random;
    EXPECT_FALSE(invalidSettings(s));  // stream sends may be small
    s.count = 0;
    EXPECT_EQ(invalidSettings(s), SettingsFault::Count);
    // Count 0 is refused for random bytes but means the whole file once here, so the fault moves
    // on to the missing contents.
    s.pattern = Pattern::File;
    EXPECT_EQ(invalidSettings(s), SettingsFault::EmptyFile);
    s.fileBytes = "x";
    EXPECT_FALSE(invalidSettings(s));
}

// A day of samples (four a second) keeps the chart at its capacity: each time the list fills, the
// resolution halves and every point still covers the same number of samples.
TEST(LinkCheckChartPoints, ThinnedToTheirCapacityOverADay) {
    ThinnedSamples points(8);
    // The first direction's rate climbs by 10 per sample and its latency peaks at every seventh;
    // the second has a steady rate, and a latency of -1 because nothing arrived.
    auto sample = [](int k) { return Sample{k * 0.25, {k * 10.0, 100}, {k % 7 == 0 ? 50.0 : 1.0, -1}}; };
    for (int k = 1; k <= 8; ++k) points.add(sample(k));
    ASSERT_EQ(points.points().size(), 4u);  // full: halved
    EXPECT_EQ(points.stride(), 2u);
    EXPECT_EQ(points.points()[0].seconds, 0.5);
    EXPECT_EQ(points.points()[0].bytesPerSecond[0], 15);  // the mean of 10 and 20
    EXPECT_EQ(points.points()[3].latencyMs[0], 50);       // sample 7's peak is kept
    EXPECT_EQ(points.points()[3].latencyMs[1], -1);       // nothing arrived either time
    points.add(sample(9));
    EXPECT_EQ(points.points().size(), 4u);  // the next point waits for its second sample
    points.add(sample(10));
    ASSERT_EQ(points.points().size(), 5u);
    EXPECT_EQ(points.points()[4].seconds, 2.5);
    EXPECT_EQ(points.points()[4].bytesPerSecond[0], 95);

    ThinnedSamples day;
    const int samplesADay = 24 * 3600 * 4;
    std::size_t most = 0;
    for (int k = 1; k <= samplesADay; ++k) {
        day.add(sample(k));
        most = std::max(most, day.points().size());
    }
    // A list that reaches its capacity is halved within the same add, so a caller sees at most one
    // point less than that, and after the first halving never fewer than half.
    EXPECT_EQ(most, ThinnedSamples::kCapacity - 1);
    EXPECT_GE(day.points().size(), ThinnedSamples::kCapacity / 2);
    // Strides double from 1, and 345600 samples divide evenly by powers of two up to 512. No
    // incomplete point is left over at the end, so the last point carries the time of the last
    // sample.
    EXPECT_EQ(day.points().size(), samplesADay / day.stride());
    EXPECT_EQ(day.points().back().seconds, samplesADay * 0.25);
    EXPECT_EQ(day.points().back().bytesPerSecond[1], 100);
}
