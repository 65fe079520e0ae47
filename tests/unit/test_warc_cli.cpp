// skorvane-scan --warc end to end: report lines by URI, typed JSON records with uri, offset and
// date, failures with their offset, the exit status, and archive order at any --jobs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/Archive.h"
#include "support/Command.h"
#include "support/TempTree.h"

namespace skorvane {
namespace {

// Runs the scanner binary as a child process on small gzip WARC archives built in a temporary
// folder, then checks its exit status, stdout and stderr. Pages become WARC records, records
// become separately compressed members of one file, and that file's path goes on the command line.
// JSON output is parsed back line by line, so records can be compared as values instead of text.
// The tests share no state: each makes its own tree, which must outlive the runs that read from
// it.
const std::string kScan = SKORVANE_SCAN_BIN;
const std::string kHtml = "Content-Type: text/html\r\n";

// Takes the arguments by value because the binary's path is put in front of them; callers pass
// options and archives alone.
test::CommandResult scan(std::vector<std::string> args) {
    args.insert(args.begin(), kScan);
    return test::runCommand(args);
}

// Expects each line to be a complete JSON value: parse throws on anything else, a blank line
// included, which fails the calling test.
std::vector<nlohmann::json> jsonLines(const std::string& out) {
    std::vector<nlohmann::json> lines;
    for (std::size_t start = 0; start < out.size();) {
        std::size_t end = out.find('\n', start);
        lines.push_back(nlohmann::json::parse(out.substr(start, end - start)));
        start = end + 1;
    }
    return lines;
}

// An archive, gzip per record, of `records`; returns its path.
std::string gzArchive(test::TempTree& tree, const std::string& name,
                      const std::vector<std::string>& records,
                      std::vector<std::uint64_t>* offsets = nullptr) {
    std::string bytes;
    for (const auto& r : records) {
        // The size before appending is where this record's gzip member will start, so offsets
        // count compressed bytes in the archive. The first is always 0.
        if (offsets) offsets->push_back(bytes.size());
        bytes += test::gzipBytes(r);
    }
    return tree.file(name, bytes);
}

std::string page(const std::string& uri, const std::string& body) {
    return test::responseRecord(uri, test::httpResponse(body, kHtml));
}

TEST(WarcCli, ReportsPagesByTargetUriAndExitsOneOnHits) {
    test::TempTree tree;
    std::string a = gzArchive(tree, "a.warc.gz",
                              {page("http://a.test/", "<p>clean</p>"),
                               page("http://b.test/x.html", "www.whg.test autotest format")});
    auto r = scan({"--warc", "--quiet", a});
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // One page matching two rules gives two lines, both naming the page's URI and not the
    // archive's path. The clean page gives none.
    EXPECT_EQ(r.out,
              "发现病毒 Script.WHG.a(万花谷) 在http://b.test/x.html\n"
              "发现病毒 Script.Format.a 在http://b.test/x.html\n");
    EXPECT_EQ(r.err, "");
}

TEST(WarcCli, ExitStatusFollowsTheRule) {
    test::TempTree tree;
    std::string clean = gzArchive(tree, "clean.warc.gz", {page("http://a.test/", "<p>ok</p>")});
    std::string infected = gzArchive(tree, "hit.warc.gz", {page("http://a.test/", "www.whg.test")});
    // Keeping 40 bytes cuts the gzip member short, so the archive opens but its record cannot be
    // read whole.
    std::string damaged =
        tree.file("bad.warc.gz", test::gzipBytes(page("http://a.test/", "x")).substr(0, 40));
    // A hit outranks a failure: infected plus damaged gives 1, clean plus damaged gives 2, and a
    // missing archive alone also gives 2.
    EXPECT_EQ(scan({"--warc", "-q", clean}).exitCode, 0);
    EXPECT_EQ(scan({"--warc", "-q", infected, damaged}).exitCode, 1);
    EXPECT_EQ(scan({"--warc", "-q", clean, damaged}).exitCode, 2);
    EXPECT_EQ(scan({"--warc", "-q", tree.path("missing.warc.gz")}).exitCode, 2);
}

TEST(WarcCli, JsonRecordsCarryUriOffsetDateAndFailuresTheirOffset) {
    test::TempTree tree;
    std::vector<std::uint64_t> at;
    test::WarcRecord broken;
    broken.uri = "http://c.test/";
    // The second line lacks a colon, so the record is sound as WARC but its HTTP header does not
    // parse.
    broken.block = "HTTP/1.1 200\r\nno colon\r\n\r\n";
    std::string a =
        gzArchive(tree, "a.warc.gz",
                  {page("http://a.test/1", "<p>clean</p>"),
                   page("http://b.test/2", "worm.whb.test/worm.htm"), test::warcRecord(broken)},
                  &at);
    auto r = scan({"--warc", "--json", a});
    ASSERT_EQ(r.exitCode, 1) << r.err;
    auto lines = jsonLines(r.out);
    // Three records in, three lines out: the clean page is silent, the infected one is a hit, the
    // broken one a failure, and the summary comes last.
    ASSERT_EQ(lines.size(), 3u) << r.out;
    // Whole objects are compared, so an extra or missing field fails too. "path" is the archive,
    // while the page's URI appears in "uri" and "report".
    EXPECT_EQ(lines[0],
              (nlohmann::json{{"type", "hit"},
                              {"rule", 12},
                              {"name", "Worm.WHBoy.a(熊猫烧香)"},
                              {"path", a},
                              {"report", "发现病毒 Worm.WHBoy.a(熊猫烧香) 在http://b.test/2"},
                              {"uri", "http://b.test/2"},
                              {"offset", at[1]},
                              {"date", "2024-05-01T12:00:00Z"}}));
    // errno is 0 because the content is at fault, not a system call; the record is located by its
    // offset, without a URI.
    EXPECT_EQ(lines[1], (nlohmann::json{{"type", "failure"},
                                        {"path", a},
                                        {"reason", "malformed HTTP header line \"no colon\""},
                                        {"errno", 0},
                                        {"offset", at[2]}}));
    const auto& summary = lines[2];
    EXPECT_EQ(summary["type"], "summary");
    EXPECT_EQ(summary["archives"], 1);
    // The broken record counts as a record but not as a page: 3 records, 2 pages.
    EXPECT_EQ(summary["records"], 3);
    EXPECT_EQ(summary["revisits"], 0);
    EXPECT_EQ(summary["pages"], 2);
    EXPECT_EQ(summary["files"], 2);
    EXPECT_EQ(summary["hits"], 1);
    EXPECT_EQ(summary["files_with_hits"], 1);
    EXPECT_EQ(summary["failures"], 1);
    EXPECT_EQ(summary["folders"], 0);
    EXPECT_EQ(summary["excluded"], 0);
    // Bytes are those of the compressed archive on disk, not of the unpacked pages.
    EXPECT_EQ(summary["bytes"], test::readFile(a).size());
    // The human line names the archive and the offset.
    EXPECT_NE(r.err.find("skorvane-scan: " + a + ": offset " + std::to_string(at[2]) +
                         ": malformed HTTP header line"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("1 archives"), std::string::npos) << r.err;
}

TEST(WarcCli, ArchiveOrderThenRecordOrderAtAnyJobs) {
    test::TempTree tree;
    std::vector<std::string> args = {"--warc", "--json", "--quiet"};
    std::vector<std::string> expected;
    for (int k = 0; k < 7; ++k) {
        // The first archives are the largest, so later ones finish first.
        std::vector<std::string> records;
        // Sizes fall from 40 records to 10. For k = 4 there are 20 records, infected where i % 9
        // is 1: records 1, 10 and 19.
        for (int i = 0; i < 40 - 5 * k; ++i) {
            std::string uri = "http://s" + std::to_string(k) + ".test/" + std::to_string(i);
            bool infected = i % 9 == k % 3;
            records.push_back(
                page(uri, std::string(20000, 'x') + (infected ? "www.whg.test" : "")));
            if (infected) expected.push_back(uri);
        }
        args.push_back(gzArchive(tree, "c" + std::to_string(k) + ".warc.gz", records));
        // The missing archive sits mid-list, so its failure must be reported between the hits of
        // archives 3 and 4, not first or last.
        if (k == 3) {
            args.push_back(tree.path("missing.warc.gz"));
            expected.push_back("failure " + tree.path("missing.warc.gz"));
        }
    }
    std::vector<std::string> outputs;
    for (const char* jobs : {"1", "2", "4"}) {
        auto run = args;
        run.insert(run.begin(), {"--jobs", jobs});
        auto r = scan(run);
        ASSERT_EQ(r.exitCode, 1) << r.err;
        auto lines = jsonLines(r.out);
        std::vector<std::string> uris;
        std::string text;
        for (const auto& line : lines) {
            if (line["type"] == "hit") uris.push_back(line["uri"]);
            if (line["type"] == "failure")
                uris.push_back("failure " + line["path"].get<std::string>());
            // The summary stays out of the text compared between runs.
            if (line["type"] != "summary") text += line.dump() + "\n";
        }
        EXPECT_EQ(uris, expected) << jobs << " jobs";
        outputs.push_back(text);
    }
    // The URI lists show order alone; this also requires the remaining fields, such as offsets, to
    // match the single-job run.
    EXPECT_EQ(outputs[1], outputs[0]);
    EXPECT_EQ(outputs[2], outputs[0]);
}

TEST(WarcCli, HelpShowsTheOptionWithAnExample) {
    auto help = scan({"--help"});
    EXPECT_NE(help.out.find("--warc"), std::string::npos);
    EXPECT_NE(help.out.find("skorvane-scan --warc --json"), std::string::npos);
}

// Options that choose files of a folder walk mean nothing to an archive: each is refused by name
// before anything is read, never silently ignored.
TEST(WarcCli, OptionsThatDoNotApplyToArchivesAreRefusedByName) {
    test::TempTree tree;
    // The page is infected, so reading the archive despite a refused option would show up as a hit
    // on stdout.
    const std::string archive =
        gzArchive(tree, "a.warc.gz", {page("http://a.test/", "www.whg.test")});
    // The list and the stamp really exist, so a refusal cannot come from a file that is missing.
    const std::string list = tree.file("exclude.txt", "*.bak\n");
    const std::string stamp = tree.file("stamp", "");
    struct Case {
        std::vector<std::string> args;
        std::string named;
    };
    // "-x" is expected to be refused under its long name.
    const Case cases[] = {
        {{"--exclude", "x"}, "--exclude"}, {{"--exclude-from", list}, "--exclude-from"},
        {{"-x"}, "--one-file-system"},     {{"--changed-within", "1d"}, "--changed-within"},
        {{"--newer", stamp}, "--newer"},   {{"--compressed"}, "--compressed"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"--warc"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back(archive);
        const auto r = scan(args);
        SCOPED_TRACE(c.named);
        EXPECT_EQ(r.exitCode, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("skorvane-scan: " + c.named + " does not apply to --warc"),
                  std::string::npos)
            << r.err;
    }
    // What does apply still works beside --warc.
    const auto r = scan({"--warc", "--quiet", "--low-priority", "-j", "1", archive});
    // Exit status 1 shows the same archive was really scanned this time.
    EXPECT_EQ(r.exitCode, 1) << r.err;
}

}  // namespace
}  // namespace skorvane
