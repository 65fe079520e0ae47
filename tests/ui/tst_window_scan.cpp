// The scan from the window: the Running state while it goes on (no user input, the window
// painting), the page of hits and the lists after it, the box naming what could not be read,
// closing the window during a run, and the hit list's context menu.
#include <sys/stat.h>
#include <unistd.h>

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <cstring>
#include <functional>

#include "UiTest.h"
#include "ui/views/Pages.h"

using namespace skorvane::test;
using skorvane::ui::views::VirusPage;

namespace {

// Runs `check` once, inside the run, the first time the window lets events through; never once
// the window is gone.
void duringTheRun(QWidget& window, std::function<void()> check) {
    QTimer::singleShot(0, &window, std::move(check));
}

QStringList rows(QWidget& window, const char* list) {
    QStringList out;
    QAbstractItemModel* model = control<QListView>(window, list)->model();
    for (int i = 0; i < model->rowCount(); ++i) out << model->index(i, 0).data().toString();
    return out;
}

// Collects the folders the desktop was asked to open.
class FolderOpener : public QObject {
    Q_OBJECT

public:
    QList<QUrl> opened;

public slots:
    void open(const QUrl& url) { opened << url; }
};

// Brings up the context menu of LstVir's `row` and picks `action`; returns whether a menu came.
bool chooseFromContextMenu(MainWindow& window, int row, const QString& action,
                           QPoint at = QPoint()) {
    auto* hits = control<QListView>(window, "LstVir");
    if (at.isNull()) at = hits->visualRect(hits->model()->index(row, 0)).center();
    bool menuShown = false;
    QTimer pick;  // goes with this function when no menu came up
    pick.setSingleShot(true);
    QObject::connect(&pick, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu) return;
        menuShown = true;
        for (QAction* a : menu->actions())
            if (a->text() == action) menu->setActiveAction(a);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    pick.start(0);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, hits->viewport()->mapToGlobal(at));
    QApplication::sendEvent(hits->viewport(), &event);
    return menuShown;
}

}  // namespace

class WindowScan : public WindowTest {
    Q_OBJECT

private:
    // A tree with two pages that hit, one clean page and a text file that is never read.
    void hitTree() {
        tree().file("R/a.htm", "<a href=\"http://www.whg.test/\">x</a>");
        tree().file("R/clean.htm", "<p>nothing to see</p>");
        tree().file("R/skip.txt", "www.whg.test");
        tree().file("R/sub/b.html", "autotest format");
    }

    static QString whg(const QString& path) { return "发现病毒 Script.WHG.a(万花谷) 在" + path; }
    static QString format(const QString& path) { return "发现病毒 Script.Format.a 在" + path; }

private slots:
    void theWindowRunsThenShowsTheHits() {
        hitTree();
        openOn(tree().path("R"));
        auto* start = control<QPushButton>(window(), "Cmd1");

        QString caption;
        bool startOn = true, drivesOn = true, foldersOn = true, running = false,
             statusShown = false;
        QString status;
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
        QVERIFY2(status.startsWith(QStringLiteral("已扫描 ")), qPrintable(status));

        // Idle again, on the page of hits.
        QCOMPARE(start->text(), QStringLiteral("开始扫描"));
        QVERIFY(start->isEnabled());
        QVERIFY(control(window(), "Drive1")->isEnabled());
        QVERIFY(control(window(), "Dir1")->isEnabled());
        QVERIFY(!control(window(), "scanStatus")->isVisible());
        QCOMPARE(window().form().SSTab1.Tab(), 2);
        QVERIFY(control(window(), "LstVir")->isVisible());
        const QString a = tree().path("R/a.htm"), b = tree().path("R/sub/b.html");
        QCOMPARE(rows(window(), "LstVir"), (QStringList{whg(a), format(b)}));
        QCOMPARE(rows(window(), "LstPath"), (QStringList{a, b}));
        QCOMPARE(rows(window(), "LstVirName"),
                 (QStringList{"Script.WHG.a(万花谷)", "Script.Format.a"}));
        QCOMPARE(rows(window(), "LstKY"), QStringList());
        QCOMPARE(rows(window(), "List1"), (QStringList{tree().path("R"), tree().path("R/sub")}));
        QVERIFY(messages().isEmpty());
    }

    void theRunEndsOnThePageOfHits_data() {
        QTest::addColumn<QByteArrayList>("pages");
        QTest::addColumn<int>("hits");
        QTest::newRow("pages that hit") << QByteArrayList{"www.whg.test", "autotest format"} << 2;
        QTest::newRow("clean pages only") << QByteArrayList{"hello", "<b>world</b>"} << 0;
        QTest::newRow("an empty folder") << QByteArrayList{} << 0;
    }

    void theRunEndsOnThePageOfHits() {
        QFETCH(QByteArrayList, pages);
        QFETCH(int, hits);
        tree().folder("R");
        for (int i = 0; i < pages.size(); ++i)
            tree().file(QStringLiteral("R/p%1.htm").arg(i), pages[i]);
        openOn(tree().path("R"));
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        QCOMPARE(window().form().SSTab1.Tab(), 2);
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

        window().form().Dir1.Path(toBytes(tree().path("R/sub")));
        clickTab(window(), 1);
        QStringList shownWhileRunning;
        bool seen = false;
        duringTheRun(window(), [&] {
            seen = true;
            shownWhileRunning = rows(window(), "LstVir");
        });
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        QVERIFY(seen);
        for (const QString& line : shownWhileRunning)
            QVERIFY2(line.contains(QStringLiteral("/R/sub/")), qPrintable(line));
        QCOMPARE(rows(window(), "LstVir"), QStringList{format(tree().path("R/sub/b.html"))});
        QCOMPARE(rows(window(), "LstPath"), QStringList{tree().path("R/sub/b.html")});
        QCOMPARE(rows(window(), "List1"), QStringList{tree().path("R/sub")});
    }

    void userInputIsDroppedWhileRunning() {
        hitTree();
        openOn(tree().path("R"));
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        int runs = 0;
        window().form().Cmd1.changed.connect([&] {
            if (window().form().Cmd1.Caption() != "开始扫描") ++runs;
        });
        QList<int> pagesInRun;  // the page in front after each try
        duringTheRun(window(), [&] {
            clickTab(window(), 3);
            pagesInRun << window().form().SSTab1.Tab();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab, Qt::ControlModifier);
            pagesInRun << window().form().SSTab1.Tab();
            QTest::keyClick(window().tabControl()->tabBar(), Qt::Key_Right);
            pagesInRun << window().form().SSTab1.Tab();
            QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, -120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(window().tabControl()->tabBar(), &wheel);
            pagesInRun << window().form().SSTab1.Tab();
            QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        });
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        QCOMPARE(pagesInRun, (QList<int>{1, 1, 1, 1}));
        QCOMPARE(runs, 1);
        // Nothing was kept for later: the page of hits stays in front.
        QCoreApplication::processEvents();
        QCOMPARE(window().form().SSTab1.Tab(), 2);
        // Once Idle, the window listens again.
        clickTab(window(), 3);
        QCOMPARE(window().form().SSTab1.Tab(), 3);
    }

    void whatCouldNotBeReadIsListedInOneBox_data() {
        QTest::addColumn<int>("missing");
        QTest::addColumn<int>("listed");
        QTest::newRow("one page") << 1 << 1;
        QTest::newRow("ten pages, all listed") << 10 << 10;
        QTest::newRow("twelve pages, the first ten listed") << 12 << 10;
    }

    void whatCouldNotBeReadIsListedInOneBox() {
        QFETCH(int, missing);
        QFETCH(int, listed);
        window().show();
        std::vector<skorvane::scan::ScanTarget> targets;
        for (int i = 0; i < missing; ++i)
            targets.push_back({toBytes(tree().path(
                                   QStringLiteral("gone-%1.htm").arg(i, 2, 10, QLatin1Char('0')))),
                               false});
        window().scan(targets);

        QCOMPARE(messages().size(), 1);
        const QString& text = messages()[0];
        QVERIFY2(text.startsWith(QStringLiteral("有 %1 个项目无法读取").arg(missing)),
                 qPrintable(text));
        const QString reason = QString::fromLocal8Bit(std::strerror(ENOENT));
        for (int i = 0; i < missing; ++i) {
            const QString line =
                tree().path(QStringLiteral("gone-%1.htm").arg(i, 2, 10, QLatin1Char('0'))) +
                QStringLiteral("：") + reason;
            QCOMPARE(text.contains(line), i < listed);
        }
        QCOMPARE(text.contains(QStringLiteral("另有 %1 个").arg(missing - listed)),
                 missing > listed);
        QCOMPARE(window().form().SSTab1.Tab(), 2);
        QVERIFY(window().isVisible());
    }

    void aStartFolderGoneBeforeTheRunIsReported() {
        tree().folder("R/gone");
        openOn(tree().path("R/gone"));
        QVERIFY(QDir(tree().path("R/gone")).removeRecursively());
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);

        QCOMPARE(messages().size(), 1);
        QVERIFY2(messages()[0].contains(QStringLiteral("有 1 个项目无法读取")),
                 qPrintable(messages()[0]));
        QVERIFY2(messages()[0].contains(tree().path("R/gone") + QStringLiteral("：") +
                                        QString::fromLocal8Bit(std::strerror(ENOENT))),
                 qPrintable(messages()[0]));
        QCOMPARE(control<QPushButton>(window(), "Cmd1")->text(), QStringLiteral("开始扫描"));
        QVERIFY(window().isVisible());
    }

    void closingDuringARunStopsItAndEndsTheProgram() {
        hitTree();
        openOn(tree().path("R"));
        QVERIFY(QTest::qWaitForWindowExposed(&window()));

        bool openAfterClose = false, runningAfterClose = false;
        QTimer::singleShot(0, control(window(), "Cmd1"), [&] {
            duringTheRun(window(), [&] {
                window().close();
                openAfterClose = window().isVisible();
                runningAfterClose = window().form().running();
            });
            QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        });
        // A watchdog so that a window that never closes fails the test instead of hanging it.
        QTimer watchdog;
        watchdog.setSingleShot(true);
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
        QTest::newRow("folder name that is not UTF-8") << QByteArray("bad\xff\xfe");
        QTest::newRow("folder name in Chinese") << QByteArray("网页");
    }

    void contextMenuCopiesTheFullPath() {
        QFETCH(QByteArray, folder);
        const QByteArray root = QFile::encodeName(tree().root());
        const QByteArray dir = root + "/R/" + folder;
        QVERIFY(QDir().mkpath(tree().path("R")));
        QVERIFY(::mkdir(dir.constData(), 0755) == 0);
        {
            FILE* f = std::fopen((dir + "/x.htm").constData(), "w");
            QVERIFY(f);
            std::fputs("www.whg.test", f);
            std::fclose(f);
        }
        tree().file("R/first.htm", "autotest format");
        openOn(tree().path("R"));
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        const QStringList hits = rows(window(), "LstVir");
        QCOMPARE(hits.size(), 2);
        const QString expected = QFile::decodeName(dir + "/x.htm");
        QCOMPARE(hits[1], whg(expected));

        QGuiApplication::clipboard()->clear();
        QVERIFY(chooseFromContextMenu(window(), 1, VirusPage::copyPathText()));
        QCOMPARE(QGuiApplication::clipboard()->text(), expected);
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
        FolderOpener opener;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &opener, "open");
        QVERIFY(chooseFromContextMenu(window(), 1, VirusPage::openFolderText()));
        QVERIFY(chooseFromContextMenu(window(), 0, VirusPage::openFolderText()));
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(opener.opened, (QList<QUrl>{QUrl::fromLocalFile(tree().path("R/sub")),
                                             QUrl::fromLocalFile(tree().path("R"))}));
        QVERIFY(messages().isEmpty());
    }

    void noContextMenuBelowTheLastLine() {
        hitTree();
        openOn(tree().path("R"));
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        auto* hits = control<QListView>(window(), "LstVir");
        const QPoint below(10, hits->viewport()->height() - 5);
        QVERIFY(!hits->indexAt(below).isValid());
        QGuiApplication::clipboard()->setText(QStringLiteral("unchanged"));
        QVERIFY(!chooseFromContextMenu(window(), -1, VirusPage::copyPathText(), below));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("unchanged"));
    }
};

QTEST_MAIN(WindowScan)
#include "tst_window_scan.moc"
