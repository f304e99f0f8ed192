// The pieces of modkeeper-cli's command line and tray report: identifiers as scanners type them,
// address ranges, the image digest and the report file.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <sstream>

#include "address_range.h"
#include "child_process.h"
#include "module_ids.h"
#include "sha256.h"
#include "tray_report_file.h"

using namespace modkeeper_cli;

namespace {

std::uint32_t socketForm(const char* dotted) {
    return inet_addr(dotted);
}

}  // namespace

// The lengths sit around SHA-256's padding, which adds one byte and an 8-byte length to the last
// 64-byte block. Up to 55 bytes still fit in one block; 64 bytes, and 1000000 = 15625 * 64, fill
// their last block exactly and need a further one for padding alone.
TEST(Sha256, MatchesTheStandardsExamples) {
    struct Case {
        std::string bytes, digest;
    };
    for (const Case& c : std::vector<Case>{
             {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
             {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
             {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",  // 56 bytes: two tail blocks
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
             {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
             {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
         }) {
        EXPECT_EQ(sha256Hex(c.bytes), c.digest) << c.bytes.size() << " bytes";
    }
}

TEST(ModuleIds, OneModuleWhateverTheCaseSeparatorsAndBlanks) {
    ModuleIdList list;
    // add() returns true only for a module not yet in the list, so its result also serves as the
    // duplicate check.
    EXPECT_TRUE(list.add("02:00:00:0A:00:01"));
    // The last spelling mixes colons and dashes and leaves one separator out: separators are
    // dropped before comparing, not translated into one another.
    for (const char* same : {"02-00-00-0a-00-01", " 0200000a0001\t", "02:00:00:0a:00:01", "02:00-00:0A-0001"})
        EXPECT_FALSE(list.add(same)) << same;
    EXPECT_TRUE(list.add("02:00:00:0A:00:02"));
    EXPECT_FALSE(list.add("   ")) << "nothing to name a module";
    // ids() keeps the order of adding and the spelling that came first; the later spellings leave
    // no trace.
    EXPECT_EQ(list.ids(), (std::vector<std::string>{"02:00:00:0A:00:01", "02:00:00:0A:00:02"}));
    EXPECT_EQ(identifierKey("02-00-00-0A-00-02 "), identifierKey("02:00:00:0a:00:02"));
    EXPECT_NE(identifierKey("02:00:00:0A:00:02"), identifierKey("02:00:00:0A:00:03"));
}

TEST(ModuleIds, ReadLineByLineAsAScannerTypesThem) {
    ModuleIdList list;
    // This identifier is in the list before the scan, so the dashed spelling of it in the stream
    // must be dropped as a duplicate across both sources.
    list.add("02:00:00:00:00:01");
    // The stream opens with a UTF-8 byte order mark, which must be stripped or the first
    // identifier would carry three extra bytes.
    std::istringstream scanned(
        "\xEF\xBB\xBF"
        "02:00:00:00:00:02\r\n"   // CR LF
        "  02:00:00:00:00:03 \r"  // a lone CR, blanks around
        "\n\n"                    // empty lines
        "02-00-00-00-00-01\n"     // already on the command line
        "odd\\xff\\\\id\n"        // as modkeeper-cli prints a name that is not UTF-8
        "02:00:00:00:00:04");     // no line end at the end
    list.addLines(scanned);
    // The escaped line is decoded on reading: the four characters \xff become one byte and the
    // doubled backslash a single one.
    EXPECT_EQ(list.ids(),
              (std::vector<std::string>{"02:00:00:00:00:01", "02:00:00:00:00:02", "02:00:00:00:00:03",
                                        "odd\xff\\id", "02:00:00:00:00:04"}));
    // Index 3 is the decoded identifier. Its letters are compared without case, while the 0xff
    // byte and the backslash stay part of the key.
    EXPECT_EQ(identifierKey("ODD\xff\\ID"), identifierKey(list.ids()[3]));
}

TEST(AddressRange, SelectsTheAddressesBetween) {
    struct Case {
        const char* range;
        std::vector<const char*> in, out;
    };
    // A bare number after the dash replaces the last octet of the start address, a full address
    // may end the range in another subnet, and a single address is a range of one. Both ends
    // belong to the range.
    for (const Case& c : std::vector<Case>{
             {"192.168.1.100-199",
              {"192.168.1.100", "192.168.1.150", "192.168.1.199"},
              {"192.168.1.99", "192.168.1.200", "192.168.2.150"}},
             {"192.168.1.250-192.168.2.5", {"192.168.1.255", "192.168.2.0", "192.168.2.5"}, {"192.168.2.6"}},
             {"10.0.0.7", {"10.0.0.7"}, {"10.0.0.6", "10.0.0.8"}},
         }) {
        std::optional<AddressRange> range = AddressRange::parse(c.range);
        // ASSERT rather than EXPECT, because the loops below dereference range and an empty
        // optional must end the test here.
        ASSERT_TRUE(range) << c.range;
        for (const char* a : c.in) EXPECT_TRUE(range->contains(socketForm(a))) << c.range << " " << a;
        for (const char* a : c.out) EXPECT_FALSE(range->contains(socketForm(a))) << c.range << " " << a;
    }
    // Refused whole, with an empty optional: missing octets, values above 255, an end below its
    // start, a trailing blank, a half-given end address and an octet of four digits.
    for (const char* bad :
         {"", "192.168.1", "192.168.1.256", "192.168.1.100-", "192.168.1.199-100", "192.168.1.100-1999",
          "192.168.1.1-192.168.1", "192.168.1.1 ", "1.2.3.4-5.6", "0001.2.3.4", "a.b.c.d"}) {
        EXPECT_FALSE(AddressRange::parse(bad)) << bad;
    }
}

TEST(TrayReportFile, OneLinePerModuleInCsvOrJson) {
    kittest::TempDir dir;
    const std::string sha = sha256Hex("image");
    // The second identifier holds a comma, quotes and a byte that is not UTF-8, to exercise the
    // quoting of both formats. The third line has a packet total of 0.
    const std::vector<TrayReportLine> lines = {
        {"02:00:00:00:00:01", "192.168.1.199", "APP 1.0", "APP 2.0", "done", 250, 250, 9.54},
        {"bad,\"id\"\xff", "192.168.1.198", "APP 1.0", "", "failed", 100, 250, 3.1},
        {"02:00:00:00:00:03", "", "", "", "timeout", 0, 0, 0},
    };
    const std::string csv = dir.file("tray.csv"), json = dir.file("tray.jsonl");
    {
        // The inner block destroys both reports before their files are read back.
        TrayReportFile c(csv, TrayReportFile::Format::Csv, sha),
            j(json, TrayReportFile::Format::JsonLines, sha);
        for (const TrayReportLine& line : lines) {
            EXPECT_TRUE(c.add(line));
            EXPECT_TRUE(j.add(line));
        }
        EXPECT_EQ(c.error(), "");
    }
    // CSV doubles the quotes inside a quoted field and passes the 0xff byte through raw. Seconds
    // are rounded to one decimal, 9.54 to 9.5, and a total of 0 leaves the packets field empty
    // instead of printing 0/0.
    EXPECT_EQ(kittest::readFile(csv),
              "module identifier,module address,old version,new version,result,packets,seconds,image sha256\n"
              "02:00:00:00:00:01,192.168.1.199,APP 1.0,APP 2.0,done,250/250,9.5," +
                  sha +
                  "\n"
                  "\"bad,\"\"id\"\"\xff\",192.168.1.198,APP 1.0,,failed,100/250,3.1," +
                  sha +
                  "\n"
                  "02:00:00:00:00:03,,,,timeout,,0.0," +
                  sha + "\n");
    std::istringstream jsonLines(kittest::readFile(json));
    std::string first, second;
    std::getline(jsonLines, first);
    std::getline(jsonLines, second);
    EXPECT_EQ(first,
              "{\"id\":\"02:00:00:00:00:01\",\"address\":\"192.168.1.199\",\"old_version\":\"APP 1.0\","
              "\"version\":\"APP "
              "2.0\",\"result\":\"done\",\"packets\":250,\"of\":250,\"seconds\":9.5,\"sha256\":\"" +
                  sha + "\"}");
    // JSON text must be valid UTF-8, so here the same byte is written as the visible text \xff,
    // its backslash escaped once more for JSON.
    EXPECT_NE(second.find("\"id\":\"bad,\\\"id\\\"\\\\xff\""), std::string::npos) << second;

    // A second run makes the file anew.
    TrayReportFile again(csv, TrayReportFile::Format::Csv, sha);
    // Read while the report is still open and before any add(): the constructor itself must empty
    // the old file and get the header onto disk.
    EXPECT_EQ(
        kittest::readFile(csv),
        "module identifier,module address,old version,new version,result,packets,seconds,image sha256\n");
}

TEST(TrayReportFile, AFileThatCannotBeMadeIsSaid) {
    kittest::TempDir dir;
    // The directory "missing" is not created, so opening fails. The constructor does not throw;
    // the failure is kept in error() for the caller to ask.
    TrayReportFile report(dir.file("missing/tray.csv"), TrayReportFile::Format::Csv, sha256Hex(""));
    EXPECT_NE(report.error().find("cannot write the report " + dir.file("missing/tray.csv")),
              std::string::npos);
    // After a failed open, add() has to report false, so a caller that checks only add() still
    // notices the loss.
    EXPECT_FALSE(report.add({}));
}
