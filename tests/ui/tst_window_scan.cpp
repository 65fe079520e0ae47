// The scan from the window: the Running state while it goes on (no user input but Esc, the window
// painting, progress by folders and pages), the page of hits with its summary and the lists after
// it, the box naming what could not be read, closing the window during a run (also on one core in
// the middle of a huge page), and the hit list: its menu, copying, saving, long lines.
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>

#include "UiTest.h"
#include "ui/views/FolderLauncher.h"
#include "ui/views/Pages.h"
#include "ui/views/PathText.h"

using namespace skorvane::test;
using skorvane::ui::views::VirusPage;

namespace {

// Runs `check` once, inside the run, the first time the window lets events through; never once
// the window is gone.
void duringTheRun(QWidget& window, std::function<void()> check) {
    // The timer can fire as soon as events are handled, so this has to be queued directly before
    // the click that starts the run. Anything in between that handles events would use the check
    // up while the window is still idle. The check usually holds references to the caller's
    // locals, which works because the click returns only after the run.
    QTimer::singleShot(0, &window, std::move(check));
}

// Sends `key` to whatever has the focus once `ready` holds, checking every few milliseconds while
// the window lets events through; never once the window is gone.
void pressWhen(QWidget& window, std::function<bool()> ready, Qt::Key key) {
    // As a child of the window the timer dies with it, which is what keeps the key from being sent
    // to a window already gone.
    auto* poll = new QTimer(&window);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, ready = std::move(ready), key] {
        if (!ready()) return;
        // Stopped before the key goes out, so that events handled while the key is delivered
        // cannot fire the timer a second time and send the key twice.
        poll->stop();
        QWidget* target = QApplication::focusWidget();
        // With no focus widget the key is lost for good, since the timer has already been stopped.
        // Callers therefore wait until the window is active before they start the run.
        if (target) QTest::keyClick(target, key);
        // The timer cannot be deleted outright inside its own signal, so its deletion is left to
        // the event loop.
        poll->deleteLater();
    });
    poll->start(5);
}

// A page of 512 MiB of ordinary markup, long enough to read that a run is still inside it when
// the test acts. Holes would not do: the reader skips them at once. The bytes are written once per
// test program and hard-linked wherever a test wants the page.
bool bigPage(const QString& path) {
    // Hard links work only within one file system, so this folder and the tree that gets the link
    // have to lie on the same one; otherwise link() fails and the function returns false.
    static QTemporaryDir store;
    // Runs on the first call only. If the file cannot be opened or written the name stays empty,
    // and every later call in this program fails too instead of trying again.
    static const QString original = [] {
        const QString file = store.filePath(QStringLiteral("big.htm"));
        QFile page(file);
        if (!page.open(QIODevice::WriteOnly)) return QString();
        QByteArray block;
        // Whole lines are added until the block reaches or passes 1 MiB, then the resize cuts it
        // to exactly 1 MiB. Writing it 512 times gives 512 × 1,048,576 = 536,870,912 bytes; the
        // cut may split a line, which does not matter to a page without hits.
        while (block.size() < (1 << 20))
            block +=
                "<p class=\"note\">Plain words about the weather, the harbour and the "
                "market, nothing that any rule looks for.</p>\n";
        block.resize(1 << 20);
        for (int i = 0; i < 512; ++i)
            if (page.write(block) != block.size()) return QString();
        return file;
    }();
    // link() does not create folders, so the parents of the new name are made first. It also fails
    // if the name already exists.
    QDir().mkpath(QFileInfo(path).path());
    return !original.isEmpty() && ::link(QFile::encodeName(original).constData(),
                                         QFile::encodeName(path).constData()) == 0;
}

QByteArray bytesOf(const QString& path) { return QFile::encodeName(path); }

// What the shell makes of `quoted`: printf's output of it as one word.
QByteArray shellReads(const QString& quoted) {
    // The text goes into the command without further quoting, so that bash itself undoes the
    // $'...' form; that form is why bash is named here and not plain sh. A text that holds blanks
    // or other shell characters outside such quotes would not come back as one word.
    QProcess shell;
    shell.start(QStringLiteral("/bin/bash"), {"-c", "printf %s " + quoted});
    shell.waitForFinished();
    return shell.readAllStandardOutput();
}

}  // namespace

// A run started by a click on Cmd1 or by window().scan() is over when that call returns, so the
// results are checked on the very next line. Whatever has to happen inside the run is queued
// beforehand with duringTheRun() or pressWhen(). The two tests that close the window go through
// QApplication::exec() instead, because they also check that the program ends.
class WindowScan : public WindowTest {
    Q_OBJECT

private:
    // A tree with two pages that hit, one clean page and a text file that is never read.
    void hitTree() {
        tree().file("R/a.htm", "<a href=\"http://www.whg.test/\">x</a>");
        tree().file("R/clean.htm", "<p>nothing to see</p>");
        // Holds the same text that makes a.htm a hit, so a run that read files of this kind would
        // show a third hit and count a fourth page.
        tree().file("R/skip.txt", "www.whg.test");
        tree().file("R/sub/b.html", "autotest format");
    }

    // The whole line is spelled out, rule name included, so a change in the wording or in the
    // order of its parts fails every test that compares rows.
    static QString whg(const QString& path) { return "发现病毒 Script.WHG.a(万花谷) 在" + path; }
    static QString format(const QString& path) { return "发现病毒 Script.Format.a 在" + path; }

private slots:
    void theWindowRunsThenShowsTheHits() {
        hitTree();
        openOn(tree().path("R"));
        auto* start = control<QPushButton>(window(), "Cmd1");

        QString caption;
        // Each flag starts at the opposite of what is expected, so the checks below also fail if
        // the lambda never ran.
        bool startOn = true, drivesOn = true, foldersOn = true, running = false,
             statusShown = false;
        QString status;
        // The lambda only records and the checks follow after the run: a failing QVERIFY inside it
        // would leave just the lambda, and the test would go on.
        duringTheRun(window(), [&] {
            caption = start->text();
            startOn = start->isEnabled();
            drivesOn = control(window(), "Drive1")->isEnabled();
            foldersOn = control(window(), "Dir1")->isEnabled();
            running = window().form().running();
            statusShown = control(window(), "scanStatus")->isVisible();
            status = control<QLabel>(window(), "scanStatus")->text();
        });
        QTest::mouseClick(start, Qt::LeftButton);

        QVERIFY(running);
        QCOMPARE(caption, QStringLiteral("请稍等…"));
        QVERIFY(!startOn);
        QVERIFY(!drivesOn);
        QVERIFY(!foldersOn);
        QVERIFY(statusShown);
        QVERIFY2(status.startsWith(QStringLiteral("已列出 ")), qPrintable(status));
        QVERIFY2(status.endsWith(QStringLiteral("（Esc 停止）")), qPrintable(status));

        // Idle again, on the page of hits.
        QCOMPARE(start->text(), QStringLiteral("开始扫描"));
        QVERIFY(start->isEnabled());
        QVERIFY(control(window(), "Drive1")->isEnabled());
        QVERIFY(control(window(), "Dir1")->isEnabled());
        // The three pages are a.htm, clean.htm and sub/b.html. The text stops before the time,
        // which differs from run to run.
        const QString summary =
            QStringLiteral("扫描完成：3 个网页，发现病毒 2 处（2 个网页），0 项无法读取，用时 ");
        QVERIFY2(control<QLabel>(window(), "hitSummary")->text().startsWith(summary),
                 qPrintable(control<QLabel>(window(), "hitSummary")->text()));
        QCOMPARE(control<QLabel>(window(), "scanStatus")->text(),
                 control<QLabel>(window(), "hitSummary")->text());
        // Pages count from 0: the folder page with Cmd1 is 1, the page of hits is 2.
        QCOMPARE(window().form().SSTab1.Tab(), 2);
        QVERIFY(control(window(), "hitSummary")->isVisible());
        QVERIFY(control(window(), "LstVir")->isVisible());
        const QString a = tree().path("R/a.htm"), b = tree().path("R/sub/b.html");
        // LstVir, LstPath and LstVirName are parallel: row i of each belongs to the same hit. The
        // menu tests rely on this when they choose a line by its row.
        QCOMPARE(rows(window(), "LstVir"), (QStringList{whg(a), format(b)}));
        QCOMPARE(rows(window(), "LstPath"), (QStringList{a, b}));
        QCOMPARE(rows(window(), "LstVirName"),
                 (QStringList{"Script.WHG.a(万花谷)", "Script.Format.a"}));
        QCOMPARE(rows(window(), "LstKY"), QStringList());
        // The starting folder is listed along with the folders below it, and skip.txt leaves no
        // trace in any list.
        QCOMPARE(rows(window(), "List1"), (QStringList{tree().path("R"), tree().path("R/sub")}));
        QVERIFY(messages().isEmpty());
    }

    void theRunEndsOnThePageOfHits_data() {
        QTest::addColumn<QByteArrayList>("pages");
        QTest::addColumn<int>("hits");
        // Two pages with one hit each. The other rows expect the same page in front although there
        // is nothing to show on it.
        QTest::newRow("pages that hit") << QByteArrayList{"www.whg.test", "autotest format"} << 2;
        QTest::newRow("clean pages only") << QByteArrayList{"hello", "<b>world</b>"} << 0;
        QTest::newRow("an empty folder") << QByteArrayList{} << 0;
    }

    void theRunEndsOnThePageOfHits() {
        QFETCH(QByteArrayList, pages);
        QFETCH(int, hits);
        // Needed for the row without pages, where no file would otherwise bring the folder R into
        // being.
        tree().folder("R");
        for (int i = 0; i < pages.size(); ++i)
            tree().file(QStringLiteral("R/p%1.htm").arg(i), pages[i]);
        openOn(tree().path("R"));
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        QCOMPARE(window().form().SSTab1.Tab(), 2);
        // The form's page number and the tab bar's index are two separate values; comparing both
        // shows that the widget followed the form.
        QCOMPARE(window().tabControl()->tabBar()->currentIndex(), 2);
        QVERIFY(control(window(), "LstVir")->isVisible());
        QCOMPARE(rows(window(), "LstVir").size(), hits);
        QCOMPARE(rows(window(), "LstPath").size(), hits);
        QVERIFY(messages().isEmpty());
    }

    void aSecondRunStartsFromEmptyLists() {
        hitTree();
        openOn(tree().path("R"));
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        QCOMPARE(rows(window(), "LstVir").size(), 2);

        // Sets the folder on the form directly, without clicks in the folder list. The first run
        // left the page of hits in front, so the next line goes back to the page that has the
        // button.
        window().form().Dir1.Path(toBytes(tree().path("R/sub")));
        clickTab(window(), 1);
        QStringList shownWhileRunning;
        // The loop over the recorded rows passes on an empty list, so this flag is what proves
        // that the lambda ran at all.
        bool seen = false;
        duringTheRun(window(), [&] {
            seen = true;
            shownWhileRunning = rows(window(), "LstVir");
        });
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        QVERIFY(seen);
        // R/a.htm from the first run would fail here. R/sub/b.html belongs to both runs and would
        // pass, so the exact comparisons below are what catch a row kept from the first run.
        for (const QString& line : shownWhileRunning)
            QVERIFY2(line.contains(QStringLiteral("/R/sub/")), qPrintable(line));
        QCOMPARE(rows(window(), "LstVir"), QStringList{format(tree().path("R/sub/b.html"))});
        QCOMPARE(rows(window(), "LstPath"), QStringList{tree().path("R/sub/b.html")});
        QCOMPARE(rows(window(), "List1"), QStringList{tree().path("R/sub")});
    }

    void userInputIsDroppedWhileRunning() {
        hitTree();
        openOn(tree().path("R"));
        // Key events need a focus widget, and the lambda below hands QApplication::focusWidget()
        // straight to keyClick().
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        int runs = 0;
        // Counts the changes that leave the button with any caption but the idle one. One run
        // makes one such change, so a second run started by the click inside the first would bring
        // the count to 2.
        window().form().Cmd1.changed.connect([&] {
            if (window().form().Cmd1.Caption() != "开始扫描") ++runs;
        });
        QList<int> pagesInRun;  // the page in front after each try
        duringTheRun(window(), [&] {
            // Four ways to turn the page are tried in order: a click on a tab, Ctrl+Tab, the arrow
            // key on the tab bar, and the wheel over it. The page is noted after each, so a
            // failure shows which one got through.
            clickTab(window(), 3);
            pagesInRun << window().form().SSTab1.Tab();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
            pagesInRun << window().form().SSTab1.Tab();
            QTest::keyClick(window().tabControl()->tabBar(), Qt::Key_Right);
            pagesInRun << window().form().SSTab1.Tab();
            // An angle of -120 is one notch of the wheel towards the user, which on a tab bar
            // would normally move to the next tab.
            QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(window().tabControl()->tabBar(), &wheel);
            pagesInRun << window().form().SSTab1.Tab();
            // A click on the start button is the one input here that could begin a run within a
            // run.
            QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        });
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        QCOMPARE(pagesInRun, (QList<int>{1, 1, 1, 1}));
        // Checked together with the pages above: all four stay at 1, the page the run was started
        // from, and only the run's own end moves to page 2.
        QCOMPARE(runs, 1);
        // Nothing was kept for later: the page of hits stays in front.
        QCoreApplication::processEvents();
        QCOMPARE(window().form().SSTab1.Tab(), 2);
        // Once Idle, the window listens again.
        clickTab(window(), 3);
        // Shows that input is refused only while the run lasts and that the refusal is lifted at
        // its end.
        QCOMPARE(window().form().SSTab1.Tab(), 3);
    }

    void whatCouldNotBeReadIsListedInOneBox_data() {
        QTest::addColumn<int>("missing");
        QTest::addColumn<int>("listed");
        QTest::newRow("one page") << 1 << 1;
        // Ten is the limit itself: everything is listed and the line about further items must not
        // appear. With twelve, ten are listed and that line speaks of 12 - 10 = 2 more.
        QTest::newRow("ten pages, all listed") << 10 << 10;
        QTest::newRow("twelve pages, the first ten listed") << 12 << 10;
    }

    void whatCouldNotBeReadIsListedInOneBox() {
        QFETCH(int, missing);
        QFETCH(int, listed);
        window().show();
        std::vector<skorvane::scan::ScanTarget> targets;
        // The number is padded to two digits (gone-00 to gone-11), so the order of the names and
        // the order of the targets agree, and line i of the details can be compared with target i.
        for (int i = 0; i < missing; ++i)
            targets.push_back({toBytes(tree().path(
                                   QStringLiteral("gone-%1.htm").arg(i, 2, 10, QLatin1Char('0')))),
                               false});
        // The targets are passed as single pages (the flag is false), none of which exists. The
        // run therefore has failures but no folders and no hits.
        window().scan(targets);

        QCOMPARE(messages().size(), 1);
        const QString& text = messages()[0];
        QVERIFY2(text.startsWith(QStringLiteral("有 %1 个网页无法读取：").arg(missing)),
                 qPrintable(text));
        const QString reason = QStringLiteral("不存在（已被移走或删除）");
        for (int i = 0; i < missing; ++i) {
            const QString line =
                "网页 " +
                tree().path(QStringLiteral("gone-%1.htm").arg(i, 2, 10, QLatin1Char('0'))) +
                QStringLiteral("：") + reason;
            // Works both ways: the first ten lines must be in the text and the rest must not be.
            // With twelve targets, gone-09 is there and gone-10 is not.
            QCOMPARE(text.contains(line), i < listed);
        }
        // The system's error name belongs in the details only; the box itself gives the reason in
        // plain words.
        QVERIFY2(!text.contains(QStringLiteral("ENOENT")), qPrintable(text));
        // When everything is listed the text looked for is "另有 0 个", which must be absent; with
        // twelve targets it is "另有 2 个" and must be present.
        QCOMPARE(text.contains(QStringLiteral("另有 %1 个").arg(missing - listed)),
                 missing > listed);
        // The details name every one of them, with its reason and the system's text, one a line.
        const QStringList details = messageDetails()[0].split(QLatin1Char('\n'));
        QCOMPARE(details.size(), missing);
        // strerror() gives its text in the local 8-bit encoding and in the process's language, so
        // the expected text is built the same way and not written out.
        const QString system = "ENOENT: " + QString::fromLocal8Bit(std::strerror(ENOENT));
        for (int i = 0; i < missing; ++i)
            QCOMPARE(
                details[i],
                "网页 " +
                    tree().path(QStringLiteral("gone-%1.htm").arg(i, 2, 10, QLatin1Char('0'))) +
                    QStringLiteral("：") + reason + " [" + system + "]");
        QCOMPARE(window().form().SSTab1.Tab(), 2);
        QVERIFY(window().isVisible());
    }

    void aStartFolderGoneBeforeTheRunIsReported() {
        tree().folder("R/gone");
        openOn(tree().path("R/gone"));
        // The folder goes after the window has opened on it, so the form still holds its path and
        // the run is the first to find it gone.
        QVERIFY(QDir(tree().path("R/gone")).removeRecursively());
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);

        QCOMPARE(messages().size(), 1);
        // A folder is counted as a folder and not as a page, and the message adds that the pages
        // below it were not scanned, since their number cannot be known.
        QCOMPARE(messages()[0], "有 1 个文件夹无法读取：\n文件夹 " + tree().path("R/gone") +
                                    "：不存在（已被移走或删除）；此文件夹及其下的网页未扫描");
        QCOMPARE(control<QPushButton>(window(), "Cmd1")->text(), QStringLiteral("开始扫描"));
        QVERIFY(window().isVisible());
    }

    void closingDuringARunStopsItAndEndsTheProgram() {
        hitTree();
        openOn(tree().path("R"));
        QVERIFY(QTest::qWaitForWindowExposed(&window()));

        bool openAfterClose = false, runningAfterClose = false;
        // This timer fires once exec() below is running, so the click, the run and the close all
        // happen inside the event loop. duringTheRun() is called within it, directly before the
        // click, so its check comes up inside the run and not before.
        QTimer::singleShot(0, control(window(), "Cmd1"), [&] {
            duringTheRun(window(), [&] {
                window().close();
                // Read straight after close() returns. Still visible and still running means the
                // close was put off until the run had stopped, not carried out under it.
                openAfterClose = window().isVisible();
                runningAfterClose = window().form().running();
            });
            QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        });
        // A watchdog so that a window that never closes fails the test instead of hanging it.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        // The exit code 99 differs from the 0 of a normal end, so the comparison below tells a
        // timeout from a window that closed.
        connect(&watchdog, &QTimer::timeout, [] { QApplication::exit(99); });
        watchdog.start(120000);
        const int exitCode = QApplication::exec();  // returns once the last window is closed

        QCOMPARE(exitCode, 0);
        QVERIFY(openAfterClose);  // the window waited for the run to stop
        QVERIFY(runningAfterClose);
        QVERIFY(!window().isVisible());
        QVERIFY(!window().form().running());
        // What the run got to before it stopped is consistent: the three lists stay parallel.
        QCOMPARE(rows(window(), "LstPath").size(), rows(window(), "LstVir").size());
        QCOMPARE(rows(window(), "LstVirName").size(), rows(window(), "LstVir").size());
    }

    void contextMenuCopiesTheFullPath_data() {
        QTest::addColumn<QByteArray>("folder");
        QTest::newRow("plain folder name") << QByteArray("plain");
        // The bytes FF and FE never occur in UTF-8, so no text can name this folder without loss;
        // it is the row that needs the $'...' form.
        QTest::newRow("folder name that is not UTF-8") << QByteArray("bad\xff\xfe");
        QTest::newRow("folder name in Chinese") << QByteArray("网页");
    }

    void contextMenuCopiesTheFullPath() {
        QFETCH(QByteArray, folder);
        const QByteArray root = QFile::encodeName(tree().root());
        const QByteArray dir = root + "/R/" + folder;
        QVERIFY(QDir().mkpath(tree().path("R")));
        // Made with mkdir() and fopen() on the bytes themselves, since a QString would not carry
        // the stray ones to the file system unchanged.
        QVERIFY(::mkdir(dir.constData(), 0755) == 0);
        {
            FILE* f = std::fopen((dir + "/x.htm").constData(), "w");
            QVERIFY(f);
            std::fputs("www.whg.test", f);
            std::fclose(f);
        }
        // Gives a hit with an ordinary path beside the odd one. A folder's own pages are listed
        // before those of its sub-folders, so this is row 0 even in the row where "bad" sorts
        // before "first".
        tree().file("R/first.htm", "autotest format");
        openOn(tree().path("R"));
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        const QStringList hits = rows(window(), "LstVir");
        QCOMPARE(hits.size(), 2);
        QCOMPARE(hits[1], whg(QFile::decodeName(dir + "/x.htm")));

        // What is copied leads back to the very bytes of the path.
        QGuiApplication::clipboard()->clear();
        QVERIFY(chooseFromContextMenu(window(), 1, VirusPage::copyPathText()));
        const QString copied = QGuiApplication::clipboard()->text();
        // The comparison is made on bytes after bash has read the copied text, so it holds for the
        // plain and for the quoted form alike.
        QCOMPARE(shellReads(copied), dir + "/x.htm");
        // The quoted form is used exactly when the path is not UTF-8; the Chinese folder name has
        // to be copied as it stands.
        QCOMPARE(copied.startsWith(QStringLiteral("$'")),
                 !skorvane::ui::views::isUtf8(dir.toStdString()));
        QVERIFY(chooseFromContextMenu(window(), 0, VirusPage::copyPathText()));
        QCOMPARE(QGuiApplication::clipboard()->text(), tree().path("R/first.htm"));

        // QTemporaryDir cannot name a folder that is not UTF-8: it goes here, by its bytes.
        ::unlink((dir + "/x.htm").constData());
        ::rmdir(dir.constData());
    }

    void contextMenuOpensTheContainingFolder() {
        hitTree();
        openOn(tree().path("R"));
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        FakeOpener opener;
        // Both openers are heard to the end (any complaint comes before that), so the absence of a
        // message below is not a matter of how long the test waited.
        QSignalSpy ended(window().findChild<skorvane::ui::views::FolderLauncher*>(),
                         &skorvane::ui::views::FolderLauncher::ended);
        // The spy is invalid if no FolderLauncher was found or its signal could not be connected.
        // Without this check, the wait for its count would only run into its timeout.
        QVERIFY(ended.isValid());
        QVERIFY(chooseFromContextMenu(window(), 1, VirusPage::openFolderText()));
        // The first opener is waited for before the second is chosen, which makes the order of the
        // recorded addresses certain.
        QTRY_COMPARE(opener.opened().size(), 1);
        QVERIFY(chooseFromContextMenu(window(), 0, VirusPage::openFolderText()));
        // Row 1 is sub/b.html and row 0 is a.htm, so the addresses come in that order. Each is the
        // address of the folder that holds the page, not of the page.
        QTRY_COMPARE(opener.opened(),
                     (QStringList{QUrl::fromLocalFile(tree().path("R/sub")).toString(),
                                  QUrl::fromLocalFile(tree().path("R")).toString()}));
        QTRY_COMPARE(ended.count(), 2);
        QVERIFY(messages().isEmpty());
    }

    // Fault: a run started at "/" reports "//web/sub/s.htm"; the folder's address read "web" as a
    // network host, so no hit's folder could be opened. Fault: a folder name that is not UTF-8
    // was opened by its lossy text, a folder that does not exist.
    void theFolderOpenedIsTheHitsOwn_data() {
        QTest::addColumn<QByteArray>("start");   // how the run names its starting folder
        QTest::addColumn<QByteArray>("folder");  // the hit's folder below it
        QTest::newRow("doubled separator at the start") << QByteArray("//") << QByteArray("web");
        QTest::newRow("name that is not UTF-8") << QByteArray("/") << QByteArray("bad\xff\xfe");
        QTest::newRow("name in Chinese with a space") << QByteArray("/") << QByteArray("网 页");
    }

    void theFolderOpenedIsTheHitsOwn() {
        QFETCH(QByteArray, start);
        QFETCH(QByteArray, folder);
        const QByteArray root = bytesOf(tree().root());
        const QByteArray dir = root + "/" + folder;
        QVERIFY(::mkdir(dir.constData(), 0755) == 0);
        {
            FILE* f = std::fopen((dir + "/s.htm").constData(), "w");
            QVERIFY(f);
            std::fputs("www.whg.test", f);
            std::fclose(f);
        }
        window().show();
        // The root's own leading slash is cut off and replaced by `start`: with "//", a root of
        // /tmp/x is passed as //tmp/x, with "/" it stays as it is.
        window().scan({{(start + root.mid(1)).toStdString(), true}});
        QCOMPARE(rows(window(), "LstVir").size(), 1);
        FakeOpener opener;
        QSignalSpy ended(window().findChild<skorvane::ui::views::FolderLauncher*>(),
                         &skorvane::ui::views::FolderLauncher::ended);
        QVERIFY(chooseFromContextMenu(window(), 0, VirusPage::openFolderText()));
        QTRY_COMPARE(ended.count(), 1);
        QCOMPARE(opener.opened().size(), 1);
        const QUrl opened(opener.opened()[0]);
        // In an address, what follows a double slash is read as a host. A local address with an
        // empty host means that the doubled separator did not turn the first folder into one.
        QVERIFY(opened.isLocalFile());
        QCOMPARE(opened.host(), QString());
        // Compared as bytes after the percent signs are undone, so %FF%FE has to lead back to FF
        // FE. `dir` begins with a single slash, so the doubled separator must also be gone from
        // the path.
        QCOMPARE(QByteArray::fromPercentEncoding(opened.path(QUrl::FullyEncoded).toLatin1()), dir);
        QVERIFY(messages().isEmpty());
        ::unlink((dir + "/s.htm").constData());
        ::rmdir(dir.constData());
    }

    void aFolderThatCannotBeOpenedSaysWhy_data() {
        QTest::addColumn<bool>("openerPresent");
        QTest::addColumn<QString>("reason");
        QTest::newRow("no opener on the system") << false << "找不到 xdg-open 或 gio";
        QTest::newRow("no file manager") << true << "xdg-open: no method available for opening";
    }

    void aFolderThatCannotBeOpenedSaysWhy() {
        QFETCH(bool, openerPresent);
        QFETCH(QString, reason);
        hitTree();
        openOn(tree().path("R"));
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        FakeOpener opener(3, "xdg-open: no method available for opening", openerPresent);
        QVERIFY(chooseFromContextMenu(window(), 0, VirusPage::openFolderText()));
        // The opener is not done when the menu returns, so the message is waited for.
        QTRY_COMPARE(messages().size(), 1);
        // Only the beginning and the reason are checked; the folder has to be named in both rows,
        // whether the opener was absent or ran and gave up.
        QVERIFY2(messages()[0].startsWith(QStringLiteral("无法打开文件夹 ") + tree().path("R")),
                 qPrintable(messages()[0]));
        QVERIFY2(messages()[0].contains(reason), qPrintable(messages()[0]));
    }

    // Below the last line the menu offers only what needs no line: the entries that copy or
    // open a line are there, greyed, and do nothing.
    void belowTheLastLineTheMenuActsOnNoLine() {
        hitTree();
        openOn(tree().path("R"));
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        auto* hits = control<QListView>(window(), "LstVir");
        // Five pixels above the lower edge of the list. That lies below the last line only while
        // the lines do not fill the list; two hits leave room, and the next check makes sure of
        // it.
        const QPoint below(10, hits->viewport()->height() - 5);
        QVERIFY(!hits->indexAt(below).isValid());
        QStringList enabled;
        // The menu holds up the event that opens it until it is closed, so this has to be queued
        // before the event is sent. It reads the entries while the menu is up and closes it
        // without a choice. If no menu came up, `enabled` stays empty and the comparison fails.
        QTimer::singleShot(0, [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* a : menu->actions())
                    if (a->isEnabled() && !a->isSeparator()) enabled << a->text();
                menu->close();
            }
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, below,
                                hits->viewport()->mapToGlobal(below));
        QApplication::sendEvent(hits->viewport(), &event);
        QCOMPARE(enabled, QStringList{VirusPage::saveText()});  // nothing failed in this run
        QGuiApplication::clipboard()->setText(QStringLiteral("unchanged"));
        // The helper reports false because the entry could not be chosen. The text put on the
        // clipboard just before shows that nothing was copied all the same.
        QVERIFY(!chooseFromContextMenu(window(), -1, VirusPage::copyPathText(), below));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("unchanged"));
        QVERIFY(hits->selectionModel()->selectedRows().isEmpty());
    }

    // Fault: on one core the pages were read on the window's thread: a huge page held the window
    // (no painting, no close) until it was read whole.
    void onOneCoreClosingInAHugePageStopsTheRead() {
        tree().folder("R");
        // The only page in the tree, so whenever a run is going on after the folder is listed,
        // this is the page it is in.
        QVERIFY(bigPage(tree().path("R/huge.htm")));
        openOn(tree().path("R"));
        window().form().options.jobs = 1;  // as on a machine with one core
        QVERIFY(QTest::qWaitForWindowExposed(&window()));

        bool closedDuringRun = false;
        QTimer::singleShot(0, control(window(), "Cmd1"), [&] {
            duringTheRun(window(), [&] {
                // Noted before close() is called, to prove that the close fell inside the run and
                // not after it.
                closedDuringRun = window().form().running();
                window().close();
            });
            QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, [] { QApplication::exit(99); });
        watchdog.start(120000);
        QCOMPARE(QApplication::exec(), 0);

        QVERIFY(closedDuringRun);
        QVERIFY(!window().isVisible());
        QVERIFY(window().form().stopped);
        // A page is counted once it has been read to its end, so a count of 0 shows that the close
        // broke off the read and did not wait for all 512 MiB.
        QCOMPARE(window().form().stats.files, std::size_t(0));  // the page was not read whole
    }

    // Fault: while a big tree was walked the status line said "已扫描 0 个文件".
    void progressCountsTheFoldersListed() {
        // Each name makes two folders, d0 and d0/e and so on, so with R itself there are 1 + 40 +
        // 40 = 81. The huge page goes into one of them and adds none.
        for (int i = 0; i < 40; ++i) tree().folder(QStringLiteral("R/d%1/e").arg(i));
        QVERIFY(bigPage(tree().path("R/d39/e/huge.htm")));
        openOn(tree().path("R"));
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        QStringList seen;
        auto* poll = new QTimer(&window());
        connect(poll, &QTimer::timeout, [&] {
            // Sampled only while the run goes on: the idle status line is worded differently and
            // would fail the pattern below.
            if (window().form().running()) seen << control<QLabel>(window(), "scanStatus")->text();
        });
        poll->start(1);
        // Once every folder is listed the huge page is all that is left: no need to wait for it.
        pressWhen(
            window(),
            [&] {
                // Reaching 81 is what sends Esc. If the count never got there, the run would read
                // the huge page to its end and the comparison at the bottom would fail.
                return control<QLabel>(window(), "scanStatus")
                    ->text()
                    .startsWith(QStringLiteral("已列出 81 个文件夹"));
            },
            Qt::Key_Escape);
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        QVERIFY(!seen.isEmpty());
        const QRegularExpression progress(
            QStringLiteral("^已列出 (\\d+) 个文件夹，已扫描 (\\d+) 个网页，正在读取 "));
        int most = 0;
        // Every sample has to show both counts, from the first one taken. An empty list would pass
        // unseen, hence the check before it.
        for (const QString& line : seen) {
            const auto match = progress.match(line);
            QVERIFY2(match.hasMatch(), qPrintable(line));
            // The samples catch the count at chance moments, so only the highest one seen is
            // compared.
            most = std::max(most, match.captured(1).toInt());
        }
        QCOMPARE(most,
                 81);  // R, 40 folders and their 40 sub-folders, all listed before the last page
    }

    // Fault: a rescan kept the hit list's scroll position (the first line shown was hit 707 of
    // 733).
    void aNewRunShowsItsHitsFromTheTop() {
        for (int i = 0; i < 300; ++i)
            tree().file(QStringLiteral("R/p%1.htm").arg(i, 3, 10, QLatin1Char('0')),
                        "www.whg.test");
        openOn(tree().path("R"));
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        auto* hits = control<QListView>(window(), "LstVir");
        QCOMPARE(hits->model()->rowCount(), 300);
        hits->scrollToBottom();
        // Makes sure of the starting point: the 300 lines do overflow the list and it really is
        // scrolled, without which the check for 0 after the second run would prove nothing.
        QVERIFY(hits->verticalScrollBar()->value() > 0);

        clickTab(window(), 1);
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        // Still 300 and not 600: the second run replaced the lines and did not add to them.
        QCOMPARE(hits->model()->rowCount(), 300);
        QCOMPARE(hits->verticalScrollBar()->value(), 0);
        // The scroll bar alone could stand at 0 with the wrong line on top, so the line found just
        // inside the upper edge is checked as well.
        QCOMPARE(hits->indexAt(QPoint(5, 2)).row(), 0);
    }

    // Fault: scanning "/" walked /proc, /sys and every other mount. A run stays on the file system
    // of its starting folder: /dev/shm, mounted below /dev, is another one.
    void aRunStaysOnTheFileSystemWhereItStarts() {
        struct stat dev, shm;
        // Differing device numbers mean that /dev/shm is a mount of its own. Where it is not, or
        // where either folder is absent, there is no border to stay within and the test is
        // skipped.
        if (::stat("/dev", &dev) != 0 || ::stat("/dev/shm", &shm) != 0 || dev.st_dev == shm.st_dev)
            QSKIP("no file system mounted at /dev/shm here");
        window().show();
        window().scan({{"/dev", true}});
        const QStringList folders = rows(window(), "List1");
        QVERIFY(folders.contains(QStringLiteral("/dev")));
        // The mounted folder itself must not be listed either, not only what lies below it.
        for (const QString& folder : folders)
            QVERIFY2(!folder.startsWith(QStringLiteral("/dev/shm")), qPrintable(folder));
    }

    void escStopsTheRunAndKeepsWhatWasFound() {
        tree().file("R/a/hit.htm", "www.whg.test");
        QVERIFY(bigPage(tree().path("R/b/huge.htm")));
        tree().file("R/c/later.htm", "www.whg.test");
        openOn(tree().path("R"));
        // With one job the pages are taken in order: a/hit.htm is done, b/huge.htm is being read,
        // and c/later.htm has not been begun when Esc comes.
        window().form().options.jobs = 1;
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        // The first line in the list is the signal that the hit is in and the run has moved on to
        // the huge page.
        pressWhen(
            window(), [&] { return rows(window(), "LstVir").size() == 1; }, Qt::Key_Escape);
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);

        QVERIFY(window().isVisible());
        QVERIFY(window().form().stopped);
        QCOMPARE(rows(window(), "LstVir"), QStringList{whg(tree().path("R/a/hit.htm"))});
        QCOMPARE(rows(window(), "LstPath").size(), 1);
        QCOMPARE(window().form().SSTab1.Tab(), 2);
        const QString summary = control<QLabel>(window(), "hitSummary")->text();
        // One page, not two: the page that Esc interrupted is not counted.
        QVERIFY2(
            summary.startsWith(QStringLiteral("扫描已停止：1 个网页，发现病毒 1 处（1 个网页）")),
            qPrintable(summary));
        // Breaking off a page is not a failure to read it, so no box comes up.
        QVERIFY(messages().isEmpty());
        QCOMPARE(control<QPushButton>(window(), "Cmd1")->text(), QStringLiteral("开始扫描"));
    }

    void theSummaryTellsACleanRunFromAnEmptyFolder_data() {
        QTest::addColumn<QByteArrayList>("pages");
        QTest::addColumn<QString>("summary");
        // Three hits in two pages: the first page has one, the last matches two rules. The count
        // of hits and the count of pages with hits therefore differ.
        QTest::newRow("pages that hit")
            << QByteArrayList{"www.whg.test", "nothing", "autotest format www.whg.test"}
            << "扫描完成：3 个网页，发现病毒 3 处（2 个网页），0 项无法读取，用时 ";
        QTest::newRow("clean pages") << QByteArrayList{"hello", "world"}
                                     << "扫描完成：2 个网页，未发现病毒，0 项无法读取，用时 ";
        // The two folders are R and R/sub. A run that met no page at all says so and does not
        // claim that nothing was found.
        QTest::newRow("no pages at all")
            << QByteArrayList{} << "扫描完成：2 个文件夹中没有网页，0 项无法读取，用时 ";
    }

    void theSummaryTellsACleanRunFromAnEmptyFolder() {
        QFETCH(QByteArrayList, pages);
        QFETCH(QString, summary);
        tree().folder("R/sub");
        for (int i = 0; i < pages.size(); ++i)
            tree().file(QStringLiteral("R/p%1.htm").arg(i), pages[i]);
        openOn(tree().path("R"));
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        const QString shown = control<QLabel>(window(), "hitSummary")->text();
        QVERIFY2(shown.startsWith(summary), qPrintable(shown));
        // Only the unit at the end is checked, since the time itself cannot be foreseen.
        QVERIFY2(shown.endsWith(QStringLiteral(" 秒")), qPrintable(shown));
        // The status line is on the folder page and counts as visible only while that page is in
        // front.
        clickTab(window(), 1);
        QCOMPARE(control<QLabel>(window(), "scanStatus")->text(), shown);
        QVERIFY(control(window(), "scanStatus")->isVisible());
    }

    void summaryFigures_data() {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("hits");
        QTest::addColumn<int>("withHits");
        QTest::addColumn<int>("failures");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<QString>("summary");
        // No page was read, but two items failed, so the summary must neither call the result
        // clean nor say that the folders hold no pages. The time of 0.04 s is shown as 0.0.
        QTest::newRow("failures only")
            << 0 << 0 << 0 << 2 << false << 0.04 << "扫描完成：0 个网页，2 项无法读取，用时 0.0 秒";
        // A stopped run makes no claim about what it did not reach. 1.25 is exact in binary and so
        // a true tie; the expected 1.3 rounds it up, where printf's usual rounding to even would
        // give 1.2.
        QTest::newRow("stopped before any page")
            << 0 << 0 << 0 << 0 << true << 1.25
            << "扫描已停止：0 个网页，0 项无法读取，用时 1.3 秒";
        // From a minute on, the time is split: 125 = 2 × 60 + 5, with the seconds padded to two
        // digits.
        QTest::newRow("over a minute")
            << 1200 << 13 << 1 << 0 << false << 125.0
            << "扫描完成：1200 个网页，发现病毒 13 处（1 个网页），0 项无法读取，用时 2 分 05 秒";
    }

    void summaryFigures() {
        QFETCH(int, files);
        QFETCH(int, hits);
        QFETCH(int, withHits);
        QFETCH(int, failures);
        QFETCH(bool, stopped);
        QFETCH(double, seconds);
        QFETCH(QString, summary);
        skorvane::scan::ScanStats stats;
        // Set to 1 in every row, so the rows with no pages show that failures or a stop take
        // precedence over the wording for folders without pages.
        stats.folders = 1;
        stats.files = static_cast<std::size_t>(files);
        stats.hits = static_cast<std::size_t>(hits);
        stats.filesWithHits = static_cast<std::size_t>(withHits);
        stats.failures = static_cast<std::size_t>(failures);
        QCOMPARE(MainWindow::summaryText(stats, stopped, seconds), summary);
    }

    void afterARunTheKeyboardIsOnTheHits() {
        hitTree();
        openOn(tree().path("R"));
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        // Focus may arrive only after some events have been handled, so it is waited for.
        QTRY_COMPARE(focusedControl(), QStringLiteral("LstVir"));
        auto* hits = control<QListView>(window(), "LstVir");
        // Down moves from the first line to the second, Ctrl+C copies it.
        QTest::keyClick(hits, Qt::Key_Down);
        QTest::keyClick(hits, Qt::Key_C, Qt::ControlModifier);
        // The second line is copied only if the first was already the current one when the run
        // ended. Ctrl+C takes the whole hit line, while the menu has its own entry for the bare
        // path.
        QCOMPARE(QGuiApplication::clipboard()->text(), format(tree().path("R/sub/b.html")));
    }

    void severalLinesAreCopiedTogether() {
        for (int i = 0; i < 4; ++i) tree().file(QStringLiteral("R/p%1.htm").arg(i), "www.whg.test");
        openOn(tree().path("R"));
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        auto* hits = control<QListView>(window(), "LstVir");
        const auto at = [&](int row) {
            return hits->visualRect(hits->model()->index(row, 0)).center();
        };
        // The plain click starts a new selection and the clicks with Ctrl add to it. The lines are
        // picked in the order 0, 3, 2 but expected in the order 0, 2, 3, so the copy follows the
        // list and not the clicks.
        QTest::mouseClick(hits->viewport(), Qt::LeftButton, Qt::NoModifier, at(0));
        QTest::mouseClick(hits->viewport(), Qt::LeftButton, Qt::ControlModifier, at(3));
        QTest::mouseClick(hits->viewport(), Qt::LeftButton, Qt::ControlModifier, at(2));
        const QString expected = whg(tree().path("R/p0.htm")) + "\n" +
                                 whg(tree().path("R/p2.htm")) + "\n" + whg(tree().path("R/p3.htm"));

        QGuiApplication::clipboard()->clear();
        QTest::keyClick(hits, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);

        // Cleared between the two copies, or the text left by Ctrl+C would satisfy the check of
        // the menu.
        QGuiApplication::clipboard()->clear();
        QVERIFY(chooseFromContextMenu(window(), 2, VirusPage::copyText()));  // inside the selection
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);
        QVERIFY(chooseFromContextMenu(window(), 2, VirusPage::copyPathText()));
        QCOMPARE(QGuiApplication::clipboard()->text(), tree().path("R/p0.htm") + "\n" +
                                                           tree().path("R/p2.htm") + "\n" +
                                                           tree().path("R/p3.htm"));
        QVERIFY(chooseFromContextMenu(window(), 1, VirusPage::copyText()));  // outside: that line
        QCOMPARE(QGuiApplication::clipboard()->text(), whg(tree().path("R/p1.htm")));
    }

    void aLongLineHasItsTooltipAndAScrollBar_data() {
        QTest::addColumn<int>("nameLength");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("short path") << 5 << false;
        // With ".htm" the name has 204 characters, within the usual limit of 255 bytes for a file
        // name and still far wider than the list.
        QTest::newRow("path wider than the list") << 200 << true;
    }

    void aLongLineHasItsTooltipAndAScrollBar() {
        QFETCH(int, nameLength);
        QFETCH(bool, scrolls);
        const QString page = QStringLiteral("R/%1.htm").arg(QString(nameLength, QLatin1Char('n')));
        tree().file(page, "www.whg.test");
        tree().file("R/z.htm",
                    "www.whg.test");  // a short line after it: the last is not the widest
        openOn(tree().path("R"));
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        auto* hits = control<QListView>(window(), "LstVir");
        const QModelIndex line = hits->model()->index(0, 0);
        QCOMPARE(line.data(Qt::ToolTipRole).toString(), whg(tree().path(page)));
        // The width of the lines may be worked out only after some events, so the scroll range is
        // waited for.
        QTRY_COMPARE(hits->horizontalScrollBar()->maximum() > 0, scrolls);
        if (scrolls) {
            // Scrolled to the right end, the line's end is in sight.
            hits->horizontalScrollBar()->setValue(hits->horizontalScrollBar()->maximum());
            // Once scrolled, the line's left edge is negative. A line of 900 pixels in a view of
            // 600 needs its left edge at -300 or less for its end to be in sight.
            const QRect rect = hits->visualRect(line);
            const int textWidth = hits->fontMetrics().horizontalAdvance(whg(tree().path(page)));
            QVERIFY2(rect.left() + textWidth <= hits->viewport()->width(),
                     qPrintable(QStringLiteral("%1 + %2 > %3")
                                    .arg(rect.left())
                                    .arg(textWidth)
                                    .arg(hits->viewport()->width())));
        }
    }

    void savingWritesTheHitsAsTextOrCsv_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("csvPicked");
        QTest::addColumn<QString>("written");
        QTest::addColumn<bool>("csv");
        QTest::newRow("text file") << "hits.txt" << false << "hits.txt" << false;
        QTest::newRow("CSV file") << "hits.csv" << true << "hits.csv" << true;
        QTest::newRow("CSV by type, suffix added") << "hits" << true << "hits.csv" << true;
        QTest::newRow("text by type, suffix added") << "hits" << false << "hits.txt" << false;
        // Here the name says CSV while the picked type says text. The suffix decides, and no
        // second one is added.
        QTest::newRow("the name's suffix wins") << "hits.csv" << false << "hits.csv" << true;
    }

    void savingWritesTheHitsAsTextOrCsv() {
        QFETCH(QString, name);
        QFETCH(bool, csvPicked);
        QFETCH(QString, written);
        QFETCH(bool, csv);
        // The page has the text for rule 13 before that for rule 11, yet the expected lines give
        // 11 first: the order within a page is not that of the text.
        tree().file("R/a.htm", "autotest format www.whg.test");
        // A comma and quotes in the name call for CSV quoting: the field is put in quotes and each
        // quote inside is doubled, giving b,""q"".htm. The paths of the other page stay unquoted.
        tree().file("R/b,\"q\".htm", "www.whg.test");
        QTemporaryDir out;
        openOn(tree().path("R"));
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        QCOMPARE(rows(window(), "LstVir").size(), 3);
        int asked = 0;
        window().setSaveDialog([&](QWidget*, const QString&, QString* filter) {
            ++asked;
            *filter = csvPicked ? MainWindow::csvFilter() : MainWindow::textFilter();
            // The dialog's answer is returned as typed, without a suffix in two of the rows;
            // `written` is the name under which the file must then exist.
            return out.filePath(name);
        });
        QVERIFY(chooseFromContextMenu(window(), 0, VirusPage::saveText()));
        QCOMPARE(asked, 1);
        QFile file(out.filePath(written));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        const QByteArray a = bytesOf(tree().path("R/a.htm")),
                         b = bytesOf(tree().path("R/b,\"q\".htm"));
        // The hits first; the rest of the record follows (tst_window_record reads it back).
        const QByteArray hits = csv ? "kind,rule,name,path,text\n"
                                      "hit,11,Script.WHG.a(万花谷)," +
                                          a +
                                          ",\n"
                                          "hit,13,Script.Format.a," +
                                          a +
                                          ",\n"
                                          "hit,11,Script.WHG.a(万花谷),\"" +
                                          bytesOf(tree().path("R/b,\"\"q\"\".htm")) +
                                          "\",\n"
                                          "scanned,,,"
                                    : "发现病毒 Script.WHG.a(万花谷) 在" + a +
                                          "\n"
                                          "发现病毒 Script.Format.a 在" +
                                          a +
                                          "\n"
                                          "发现病毒 Script.WHG.a(万花谷) 在" +
                                          b +
                                          "\n"
                                          "\n# ";
        const QByteArray content = file.readAll();
        // Only the beginning is compared. In the CSV it ends in the first "scanned" row, in the
        // text after the empty line and the "# " that opens the rest, so a surplus hit in between
        // would fail too.
        QVERIFY2(content.startsWith(hits), content.constData());
        QVERIFY(messages().isEmpty());

        // Ctrl+S asks again, from any page.
        window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        clickTab(window(), 0);
        // Sent to a list on another page, away from the hits, so the shortcut has to belong to the
        // whole window.
        QTest::keyClick(control(window(), "LstReadMe"), Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(asked, 2);
    }

    void aFileThatCannotBeSavedSaysWhy_data() {
        QTest::addColumn<QString>("target");  // in the tree's folder "out"; .txt: taken as it is
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("system");  // how the message's details begin
        QTest::newRow("folder not there") << "none/hits.txt"
                                          << "不存在（已被移走或删除）"
                                          << "ENOENT: ";
        QTest::newRow("a folder") << "dir.txt"
                                  << "是文件夹，不是文件"
                                  << "EISDIR: ";
        QTest::newRow("a pipe") << "pipe.txt"
                                << "不是普通文件"
                                << "not a regular file";
        QTest::newRow("a link to a pipe") << "link.txt"
                                          << "不是普通文件"
                                          << "not a regular file";
        // The only row that runs under the size limit set below, and the only one whose target is
        // an ordinary file that could have been replaced.
        QTest::newRow("a file that outgrows its size limit") << "old.txt"
                                                             << "文件太大"
                                                             << "EFBIG: ";
    }

    // Nothing in the folder changes when a save fails: no file is replaced (a pipe stays a pipe,
    // an older record stays whole) and nothing half written is left beside them.
    void aFileThatCannotBeSavedSaysWhy() {
        QFETCH(QString, target);
        QFETCH(QString, reason);
        QFETCH(QString, system);
        hitTree();
        openOn(tree().path("R"));
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        const QString summary = control<QLabel>(window(), "hitSummary")->text();
        tree().folder("out/dir.txt");
        tree().file("out/old.txt", "an older record\n");
        // Opening a pipe for writing normally blocks until someone reads from it, and nobody does
        // here: a save that simply opened it would hang.
        QVERIFY(::mkfifo(tree().bytes("out/pipe.txt").c_str(), 0644) == 0);
        QVERIFY(QFile::link(QStringLiteral("pipe.txt"), tree().path("out/link.txt")));
        // QDir::System is needed for the listing to include the pipe, which is neither a file nor
        // a folder to QDir.
        const QStringList before =
            QDir(tree().path("out")).entryList(QDir::AllEntries | QDir::System);

        const QString path = tree().path("out/" + target);
        window().setSaveDialog([&](QWidget*, const QString&, QString*) { return path; });
        // A limit on the size of files this process writes stands in for a disk that fills up
        // while the record is written.
        const bool limited = target == QStringLiteral("old.txt");
        rlimit was{};
        QVERIFY(::getrlimit(RLIMIT_FSIZE, &was) == 0);
        // By default this signal ends the process when a write goes over the limit. Ignored, it
        // lets the write fail with EFBIG, which is the error the program has to report.
        const auto wasSignal = std::signal(SIGXFSZ, SIG_IGN);
        if (limited) {
            // Only the soft limit is lowered, to 16 bytes, less than the first line of the record.
            // The hard limit stays as it was, because a process without privileges could not raise
            // it again.
            const rlimit small{16, was.rlim_max};
            QVERIFY(::setrlimit(RLIMIT_FSIZE, &small) == 0);
        }
        // The result is kept and checked only after the limit and the signal are back in place. A
        // QVERIFY failing here would return at once and leave the tests that follow under the
        // limit.
        const bool chosen = chooseFromContextMenu(window(), 0, VirusPage::saveText());
        QVERIFY(::setrlimit(RLIMIT_FSIZE, &was) == 0);
        std::signal(SIGXFSZ, wasSignal);
        QVERIFY(chosen);

        QCOMPARE(messages().size(), 1);
        QCOMPARE(messages()[0], "无法保存 " + path + "：" + reason);
        QVERIFY2(messageDetails()[0].startsWith(system), qPrintable(messageDetails()[0]));
        // No notice of a save has taken the summary's place.
        QCOMPARE(control<QLabel>(window(), "hitSummary")->text(), summary);
        // Compares names only, so an entry replaced under its own name would pass; the type of the
        // pipe and the content of the old record are checked separately below.
        QCOMPARE(QDir(tree().path("out")).entryList(QDir::AllEntries | QDir::System), before);
        struct stat pipe {};
        QVERIFY(::lstat(tree().bytes("out/pipe.txt").c_str(), &pipe) == 0);
        QVERIFY(S_ISFIFO(pipe.st_mode));
        QFile old(tree().path("out/old.txt"));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("an older record\n"));
    }

    void copyTextLeadsBackToTheBytes_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("text");
        QTest::newRow("plain") << QByteArray("/srv/www/a.htm") << "/srv/www/a.htm";
        QTest::newRow("Chinese, unchanged") << QByteArray("/网页/a.htm") << "/网页/a.htm";
        QTest::newRow("stray bytes")
            << QByteArray("/bad\xff\xfe/a.htm") << "$'/bad\\xff\\xfe/a.htm'";
        // The byte E7 would begin a character of three bytes, but a quote follows, so it stands
        // alone and is escaped while the whole character before it is kept. The path's own
        // backslash is doubled, or bash would take the \x after it for another escape.
        QTest::newRow("stray byte beside Chinese, quote and backslash")
            << QByteArray("/网\xe7'\\x.htm") << "$'/网\\xe7\\'\\\\x.htm'";
        // C0 AF is a two-byte spelling of the slash that UTF-8 forbids, so both bytes count as
        // stray and are escaped one by one.
        QTest::newRow("overlong slash") << QByteArray("/a\xc0\xaf.htm") << "$'/a\\xc0\\xaf.htm'";
        // Once the quoted form is in use, the escape byte 1B is written as \x1b as well, so the
        // copied text holds no raw control byte.
        QTest::newRow("control byte beside stray one")
            << QByteArray("/\x1b[2K\xff.htm") << "$'/\\x1b[2K\\xff.htm'";
    }

    void copyTextLeadsBackToTheBytes() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, text);
        const QString copied = skorvane::ui::views::copyText(bytes.toStdString());
        QCOMPARE(copied, text);
        // Only the quoted form needs bash to undo it; in the other rows the text already is the
        // path.
        if (copied.startsWith(QStringLiteral("$'"))) QCOMPARE(shellReads(copied), bytes);
    }
};

// Supplies main() with a QApplication and runs the private slots, each once per row of its _data
// function. The moc file has to be included after the class, because a Q_OBJECT class defined in a
// .cpp file has its generated code compiled along with it.
QTEST_MAIN(WindowScan)
#include "tst_window_scan.moc"
