// What the walk leaves out: excluded entries (an excluded folder is never opened), pages older
// than a change limit, folders on another file system (-x) and the kernel's pseudo file
// systems, mounted for real inside a temporary tree when the test runs as root.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/Command.h"
#include "support/ScanLists.h"
#include "support/TempTree.h"

namespace skorvane {
namespace {

using Strings = std::vector<std::string>;

scan::ScanOptions excluding(Strings names, Strings* asked = nullptr) {
    scan::ScanOptions options;
    options.jobs = 2;
    options.walk.excluded = [names, asked](std::string_view relative, bool folder) {
        if (asked) asked->push_back(std::string(relative) + (folder ? "/" : ""));
        for (const auto& name : names)
            if (relative == name) return true;
        return false;
    };
    return options;
}

TEST(Exclusion, IsAskedWithPathsBelowTheStartAndCounted) {
    test::TempTree tree;
    tree.file("R/a.htm", "www.whg.test");
    tree.file("R/notes.txt", "not a page: never asked about");
    tree.file("R/sub/b.html", "www.whg.test");
    tree.file("R/sub/deeper/c.htm", "www.whg.test");
    tree.file("R/skip/d.htm", "www.whg.test");
    Strings asked;
    test::RunLists lists;
    // A start that ends in a separator: the relative paths do not show it.
    const auto record =
        lists.scan({{tree.path("R") + "/", true}}, excluding({"skip", "sub/b.html"}, &asked));
    std::sort(asked.begin(), asked.end());  // the order the system lists names in
    EXPECT_EQ(asked,
              (Strings{"a.htm", "skip/", "sub/", "sub/b.html", "sub/deeper/", "sub/deeper/c.htm"}));
    const std::string R = tree.path("R") + "/";
    EXPECT_EQ(lists.List1.items(), (Strings{R, R + "/sub", R + "/sub/deeper"}));
    EXPECT_EQ(lists.LstPath.items(), (Strings{R + "/a.htm", R + "/sub/deeper/c.htm"}));
    EXPECT_EQ(record.stats.excluded, 2u);
}

// Regression: the count was the walk's running total, added again for every folder PATH.
TEST(Exclusion, IsCountedOncePerEntryOverSeveralPaths) {
    test::TempTree tree;
    for (const char* page : {"A/x.htm", "A/skip/y.htm", "B/skip/z.htm", "B/w.htm"}) tree.file(page);
    test::RunLists lists;
    const auto record =
        lists.scan({{tree.path("A"), true}, {tree.path("B"), true}}, excluding({"skip"}));
    EXPECT_EQ(record.stats.excluded, 2u);
    EXPECT_EQ(record.stats.files, 2u);
}

// An excluded folder is pruned, not filtered afterwards: one the scanner may not open gives no
// failure once it is excluded.
TEST(Exclusion, AnExcludedFolderIsNeverOpened) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the scan as nobody";
    test::TempTree tree;
    ::chmod(tree.root().c_str(), 0755);
    tree.file("site/index.htm", "www.whg.test");
    tree.file("site/private/secret.htm", "www.whg.test");
    ::chmod(tree.path("site").c_str(), 0755);
    ::chmod(tree.path("site/index.htm").c_str(), 0644);
    ::chmod(tree.path("site/private").c_str(), 0);
    auto run = [&](Strings excluded) {
        return test::runUnprivileged([&] {
            test::RunLists lists;
            const auto record = lists.scan({{tree.path("site"), true}}, excluding(excluded));
            std::ostringstream out;
            for (const auto& f : record.failures) out << "failed " << f.path << ": " << f.reason;
            out << "|files " << record.stats.files << " excluded " << record.stats.excluded;
            return out.str();
        });
    };
    EXPECT_EQ(run({}),
              "failed " + tree.path("site/private") + ": Permission denied|files 1 excluded 0");
    EXPECT_EQ(run({"private"}), "|files 1 excluded 1");
}

TEST(ChangeLimit, LeavesOutPagesNotFilesNamedAloneNorFolders) {
    test::TempTree tree;
    tree.file("R/new.htm", "www.whg.test");
    tree.file("R/old.htm", "www.whg.test");
    tree.file("R/sub/old.html", "www.whg.test");
    tree.file("R/sub/deep/new.html", "www.whg.test");
    tree.symlink("old.htm", "R/link-to-old.htm");
    tree.symlink("new.htm", "R/link-to-new.htm");
    const std::string alone = tree.file("old-alone.txt", "www.whg.test");
    scan::ScanOptions options;
    options.jobs = 2;
    // "Old" by its size, which the test controls: the walk hands over what stat says.
    ::truncate(tree.path("R/old.htm").c_str(), 1);
    ::truncate(tree.path("R/sub/old.html").c_str(), 1);
    ::truncate(alone.c_str(), 1);
    options.walk.pageWanted = [](const struct stat& st) { return st.st_size != 1; };
    test::RunLists lists;
    const auto record = lists.scan({{tree.path("R"), true}, {alone, false}}, options);
    const std::string R = tree.path("R");
    EXPECT_EQ(lists.List1.items(), (Strings{R, R + "/sub", R + "/sub/deep"}));
    EXPECT_EQ(lists.LstPath.items(),
              (Strings{R + "/link-to-new.htm", R + "/new.htm", R + "/sub/deep/new.html"}));
    EXPECT_EQ(record.stats.files, 3u);
    EXPECT_EQ(record.stats.excluded, 0u);  // left out by age: counted nowhere
    EXPECT_TRUE(record.failures.empty());
}

// Mounts made by a test stay in its own mount namespace, so nothing is left behind should the
// test die; each is also taken down before its tree is removed.
class Mount {
public:
    Mount(const std::string& type, const std::string& where) : where_(where) {
        mounted_ = ::mount(type.c_str(), where.c_str(), type.c_str(), 0, nullptr) == 0;
        error_ = mounted_ ? 0 : errno;
    }
    ~Mount() {
        if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }
    std::string why() const { return std::strerror(error_); }

private:
    std::string where_;
    bool mounted_ = false;
    int error_ = 0;
};

bool ownMountNamespace(std::string& why) {
    static int result = [] {
        if (::geteuid() != 0) return EPERM;
        // Message queues too: those of the mqueue file system belong to the IPC namespace.
        if (::unshare(CLONE_NEWNS | CLONE_NEWIPC) != 0) return errno;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return errno;
        return 0;
    }();
    why = result ? std::strerror(result) : "";
    return result == 0;
}

class MountedTree : public ::testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!ownMountNamespace(why)) GTEST_SKIP() << "cannot mount here: " << why;
        tree_.file("site/a.htm", "www.whg.test");
        tree_.folder("site/tmp");
        tree_.folder("site/proc");
        tree_.folder("site/mq");
        tmpfs_ = std::make_unique<Mount>("tmpfs", tree_.path("site/tmp"));
        proc_ = std::make_unique<Mount>("proc", tree_.path("site/proc"));
        mqueue_ = std::make_unique<Mount>("mqueue", tree_.path("site/mq"));
        for (const Mount* m : {tmpfs_.get(), proc_.get(), mqueue_.get()})
            if (!m->mounted()) GTEST_SKIP() << "mount failed: " << m->why();
        tree_.file("site/tmp/in-tmpfs/b.htm", "www.whg.test");
        // A message queue: a regular file of the pseudo file system mqueue, named like a page.
        tree_.file("site/mq/queue.htm");
    }
    void TearDown() override {
        mqueue_.reset();
        proc_.reset();
        tmpfs_.reset();
    }

    test::TempTree tree_;
    std::unique_ptr<Mount> tmpfs_, proc_, mqueue_;
};

TEST_F(MountedTree, PseudoFileSystemsBelowAPathAreNotEnteredRealOnesAre) {
    test::RunLists lists;
    const auto record = lists.scan({{tree_.path("site"), true}}, 2);
    const std::string S = tree_.path("site");
    EXPECT_EQ(lists.List1.items(), (Strings{S, S + "/tmp", S + "/tmp/in-tmpfs"}));
    EXPECT_EQ(lists.LstPath.items(), (Strings{S + "/a.htm", S + "/tmp/in-tmpfs/b.htm"}));
    EXPECT_TRUE(record.failures.empty());
}

TEST_F(MountedTree, OneFileSystemStaysOffTheTmpfs) {
    scan::ScanOptions options;
    options.walk.oneFileSystem = true;
    test::RunLists lists;
    lists.scan({{tree_.path("site"), true}}, options);
    EXPECT_EQ(lists.List1.items(), (Strings{tree_.path("site")}));
    EXPECT_EQ(lists.LstPath.items(), (Strings{tree_.path("site/a.htm")}));
}

TEST_F(MountedTree, APathOnAPseudoFileSystemIsStillScanned) {
    test::RunLists lists;
    auto record = lists.scan({{tree_.path("site/mq"), true}}, 2);
    EXPECT_EQ(lists.List1.items(), (Strings{tree_.path("site/mq")}));
    EXPECT_EQ(record.stats.files, 1u);  // the queue, read as a page
    EXPECT_GT(record.stats.bytes, 0u);

    // A walk that starts on proc goes through it: process 1's folders are listed.
    test::RunLists procLists;
    procLists.scan({{tree_.path("site/proc/1"), true}}, 2);
    const Strings& folders = procLists.List1.items();
    EXPECT_GT(folders.size(), 1u);
    EXPECT_NE(std::find(folders.begin(), folders.end(), tree_.path("site/proc/1/task")),
              folders.end());
}

}  // namespace
}  // namespace skorvane
