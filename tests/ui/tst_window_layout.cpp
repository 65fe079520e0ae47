// The window as it opens: caption, frame, size and place, the pages and their controls at their
// places, the read-me text and its font, the icon, page switching and the focus order.
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "UiTest.h"
#include "ui/views/Icon.h"
#include "ui/views/Pages.h"

using namespace skorvane::test;
using skorvane::ui::views::ScanPage;
using skorvane::ui::views::VirusPage;

// Holds the opened main window to fixed expectations: exact pixels, captions, texts, colours, and
// which page and control is in front after a click or a key. Functions ending in _data fill a
// table that Qt Test feeds row by row to the function of the same name, which reads its columns
// with QFETCH. The tests look at the window from two sides, the widgets found by name and the
// objects behind window().form(), and so also check that both agree. Tests that click or measure
// call showExposed() first; those that follow the keyboard focus call showActive().
class WindowLayout : public WindowTest {
    Q_OBJECT

private:
    // The controls on each page; the tab control is on the window itself.
    static QStringList pageControls(int page) {
        // The first name of each list is the one the page-switching tests look at to tell whether
        // the page is in front, so no list may be empty. Page 3 is the default branch, which also
        // answers for any other number.
        switch (page) {
            case 0:
                return {"LstReadMe"};
            case 1:
                return {"Drive1", "Dir1", "Cmd1"};
            case 2:
                return {"LstVir"};
            default:
                return {"LstKY"};
        }
    }

private slots:
    void opensOnTheReadMePageInIdleState() {
        QVERIFY(showExposed());
        // The comparison is exact, so the four spaces before the version count.
        QCOMPARE(window().windowTitle(), QStringLiteral("Skorvane    v1.0"));
        QCOMPARE(window().size(), QSize(537, 233));
        // The page number is kept in the form and in the tab bar; both are compared, since one
        // could be right while the other lags behind.
        QCOMPARE(window().form().SSTab1.Tab(), 0);
        QCOMPARE(window().tabControl()->tabBar()->currentIndex(), 0);
        QVERIFY(control(window(), "LstReadMe")->isVisible());
        // isVisible() is true only when all of a widget's parents are shown too, so a control on a
        // page at the back counts as not visible.
        QVERIFY(!control(window(), "Dir1")->isVisible());
        auto* start = control<QPushButton>(window(), "Cmd1");
        QCOMPARE(start->text(), QStringLiteral("开始扫描"));
        // Enabled and visible are separate states: these controls belong to page 1 and can be
        // checked while page 0 is in front.
        QVERIFY(start->isEnabled());
        QVERIFY(control(window(), "Drive1")->isEnabled());
        QVERIFY(control(window(), "Dir1")->isEnabled());
        QVERIFY(!control(window(), "scanStatus")->isVisible());
        const QStringList captions = {"说明", "扫描", "病毒", "可疑文件"};
        for (int i = 0; i < captions.size(); ++i)
            QCOMPARE(window().tabControl()->tabBar()->tabText(i), captions[i]);
        // The loop above fails if a tab is missing, because its text would come back empty; only
        // the count notices a fifth tab.
        QCOMPARE(window().tabControl()->tabBar()->count(), 4);
    }

    void frameIsSizableWithoutMaximise() {
        const Qt::WindowFlags flags = window().windowFlags();
        QVERIFY(flags.testFlag(Qt::Window));
        QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
        QVERIFY(flags.testFlag(Qt::WindowCloseButtonHint));
        QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
        // A window of fixed size has equal minimum and maximum sizes, so any difference between
        // them leaves room for dragging.
        QVERIFY(window().minimumSize() != window().maximumSize());  // the frame can be dragged
    }

    // A window manager that maximises whatever can be resized gets the window back at its size.
    void aMaximiseRequestLeavesTheWindowAtItsSize_data() {
        QTest::addColumn<int>("state");
        QTest::newRow("maximised") << int(Qt::WindowMaximized);
        QTest::newRow("full screen") << int(Qt::WindowFullScreen);
    }

    void aMaximiseRequestLeavesTheWindowAtItsSize() {
        QFETCH(int, state);
        window().show();
        // The window must be on screen before the state is requested, so that the request meets a
        // window already placed and not one still being set up.
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
        window().setWindowState(Qt::WindowState(state));
        // State changes arrive through the window system some time after the call, hence the
        // polling. Both flags are tested together, so going from full screen to maximised would
        // not pass either.
        QTRY_VERIFY(!(window().windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)));
        QTRY_COMPARE(window().size(), QSize(537, 233));
    }

    // Fault: the frame could be dragged down to 228x112, hiding the start button.
    void theWindowCannotShrinkBelowItsLayout() {
        QCOMPARE(window().minimumSize(), QSize(537, 233));
        window().show();
        QVERIFY(QTest::qWaitForWindowExposed(&window()));
        // resize() keeps to the minimum size, so asking for 228x112 must end at 537x233. The later
        // 700x400 shows that the limit works downwards only.
        window().resize(228, 112);
        QTRY_COMPARE(window().size(), QSize(537, 233));
        window().resize(700, 400);
        QTRY_COMPARE(window().size(), QSize(700, 400));
    }

    void opensCentredOnTheScreen() {
        window().placeCentred();
        // The available geometry leaves out panels and docks, so the window is centred in the
        // usable part of the screen.
        const QRect free = window().screen()->availableGeometry();
        const QPoint off = window().geometry().center() - free.center();
        // One pixel of play is needed because an odd remainder cannot be halved: on a width of
        // 1920, the 537 pixels of the window leave 1383, which split into 691 and 692.
        QVERIFY2(std::abs(off.x()) <= 1 && std::abs(off.y()) <= 1,
                 qPrintable(QStringLiteral("window at %1,%2 %3x%4")
                                .arg(window().x())
                                .arg(window().y())
                                .arg(window().width())
                                .arg(window().height())));
        QCOMPARE(window().size(), QSize(537, 233));
    }

    void readMeListsTheTwelveLinesInSongTypeface() {
        auto* readMe = control<QListView>(window(), "LstReadMe");
        QAbstractItemModel* model = readMe->model();
        QCOMPARE(model->rowCount(), 12);
        // Each entry of kReadMe is read through data() alone, so it must end in a null character.
        for (int i = 0; i < 12; ++i)
            QCOMPARE(model->index(i, 0).data().toString(),
                     QString::fromUtf8(skorvane::ui::kReadMe[static_cast<std::size_t>(i)].data()));
        // The loop above would follow any edit of kReadMe; these literals pin the first line, the
        // last line and the blank eighth one independently of it.
        QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("说明："));
        QCOMPARE(model->index(11, 0).data().toString(),
                 QStringLiteral("作者邮箱：orvanta@example.com"));
        QCOMPARE(model->index(7, 0).data().toString(), QString());

        const QFont font = readMe->font();
        // A QFont holds what was asked for, even where the family is not installed. The font
        // really in use comes from QFontInfo and is judged below by its support for Simplified
        // Chinese.
        QCOMPARE(font.family(), QStringLiteral("宋体"));
        QCOMPARE(font.pointSize(), 15);
        QCOMPARE(font.weight(), QFont::Normal);
        QVERIFY(!font.italic());
        // On a system without the family, a Song-style CJK font stands in.
        const QString used = QFontInfo(font).family();
        QVERIFY2(QFontDatabase::writingSystems(used).contains(QFontDatabase::SimplifiedChinese),
                 qPrintable(used));
    }

    // Each row pairs the name of a control with the text that can appear in it, because the
    // controls may have different fonts. An empty name stands for the font of a menu.
    void everyTextHasItsGlyphs_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<QString>("text");
        QString readMe;
        // The lines are joined without line breaks, since a line break is not a character with a
        // glyph of its own.
        for (auto line : skorvane::ui::kReadMe)
            readMe += QString::fromUtf8(line.data(), line.size());
        QTest::newRow("read-me lines") << "LstReadMe" << readMe;
        QTest::newRow("tab captions") << "SSTab1"
                                      << "说明扫描病毒可疑文件";
        QTest::newRow("start button, idle and running") << "Cmd1"
                                                        << "开始扫描请稍等…";
        QTest::newRow("hit report") << "LstVir"
                                    << "发现病毒 Script.WHG.a(万花谷) 在熊猫烧香";
        QTest::newRow("status line")
            << "scanStatus"
            << "已列出 3 个文件夹，已扫描 12 个网页，正在读取 /srv/www" +
                   ScanPage::targetText("/srv/www") + ScanPage::stopHint() +
                   ScanPage::stoppingHint() + MainWindow::savedText(3, "/srv/www/a.txt");
        // Three sets of figures, one of them with the stopped flag set, are run through
        // summaryForms() so that differently worded summaries all add their characters. The joined
        // text is then checked in both controls that show it.
        QString summaries;
        for (const auto& [stats, stopped] :
             {std::pair{skorvane::scan::ScanStats{1, 2, 0, 3, 2, 1, 0}, false},
              std::pair{skorvane::scan::ScanStats{1, 0, 0, 0, 0, 0, 0}, true},
              std::pair{skorvane::scan::ScanStats{1, 2, 0, 0, 0, 0, 0}, false}})
            summaries += MainWindow::summaryForms(stats, stopped, 75).join(QString());
        QTest::newRow("summary, scan page") << "scanStatus" << summaries;
        QTest::newRow("summary, page of hits") << "hitSummary" << summaries;
        QTest::newRow("context menu")
            << ""
            << VirusPage::copyText() + VirusPage::copyPathText() + VirusPage::openFolderText() +
                   VirusPage::failuresText() + VirusPage::saveText();
        using skorvane::ui::FailureKind;
        std::vector<skorvane::ui::RunFailure> failures;
        // One failure of each listed kind goes in, so the wording for all three ends up in the
        // checked text.
        for (auto kind : {FailureKind::Folder, FailureKind::Page, FailureKind::Item})
            failures.push_back({{"/srv/a", "", EACCES}, kind});
        QString boxes = MainWindow::failureText(failures) + MainWindow::failureDetails(failures);
        // remove() changes boxes in place and returns it; the line breaks go for the same reason
        // as in the read-me text.
        QTest::newRow("message boxes")
            << "" << boxes.remove(QLatin1Char('\n')) + "无法打开文件夹无法保存";
    }

    void everyTextHasItsGlyphs() {
        QFETCH(QString, where);
        QFETCH(QString, text);
        // The font is copied within this statement, before the temporary menu is destroyed.
        const QFont font =
            where.isEmpty() ? QMenu().font() : control(window(), qPrintable(where))->font();
        const QFontMetrics metrics(font);
        // toUcs4() yields whole code points, so a character outside the basic plane is not split
        // into two surrogates that no font would know. A failure names the character in at least
        // four hex digits, such as U+5f00 for 开.
        for (const uint ch : text.toUcs4())
            QVERIFY2(metrics.inFontUcs4(ch), qPrintable(QStringLiteral("no glyph for U+%1 in %2")
                                                            .arg(ch, 4, 16, QLatin1Char('0'))
                                                            .arg(font.family())));
    }

    // The rectangles are relative to the window, not to the page a control sits on. The hidden
    // lists have fixed places as well.
    void controlsStandAtTheirPlaces_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("SSTab1 fills the window") << "SSTab1" << QRect(0, 0, 537, 233);
        QTest::newRow("LstReadMe") << "LstReadMe" << QRect(8, 40, 521, 184);
        QTest::newRow("Drive1") << "Drive1" << QRect(16, 40, 377, 20);
        QTest::newRow("Dir1") << "Dir1" << QRect(16, 72, 505, 146);
        // The right edges line up: 408 + 113 gives 521, the same as 16 + 505 for Dir1 below it.
        QTest::newRow("Cmd1") << "Cmd1" << QRect(408, 40, 113, 25);
        QTest::newRow("LstVir") << "LstVir" << QRect(8, 40, 521, 172);
        // This one ends at 72 + 40 = 112, exactly where LstVirName begins.
        QTest::newRow("LstPath (hidden)") << "LstPath" << QRect(288, 72, 233, 40);
        QTest::newRow("LstVirName (hidden)") << "LstVirName" << QRect(288, 112, 233, 28);
        QTest::newRow("LstKY") << "LstKY" << QRect(8, 40, 521, 172);
        QTest::newRow("List1 (hidden)") << "List1" << QRect(16, 192, 17, 16);
        QTest::newRow("File1 (hidden)") << "File1" << QRect(32, 192, 17, 18);
    }

    void controlsStandAtTheirPlaces() {
        QFETCH(QString, name);
        QFETCH(QRect, expected);
        QVERIFY(showExposed());
        QWidget* widget = control(window(), qPrintable(name));
        QVERIFY(widget);
        // Every control is measured with each page in front, so switching pages must not move even
        // the controls that are out of sight.
        for (int page = 0; page < 4; ++page) {
            clickTab(window(), page);
            QCOMPARE(windowRect(window(), widget), expected);
        }
        // Dragging the frame bigger and back moves and resizes nothing.
        for (const QSize size : {QSize(900, 640), QSize(537, 233)}) {
            // This holds for SSTab1 too: in a window of 900x640 it must still measure 537x233, as
            // the layout does not grow with the frame.
            window().resize(size);
            QTRY_COMPARE(window().size(), size);
            QCOMPARE(windowRect(window(), widget), expected);
        }
    }

    void tabsShareTheRowEqually() {
        QVERIFY(showExposed());
        QTabBar* bar = window().tabControl()->tabBar();
        QCOMPARE(windowRect(window(), bar), QRect(0, 0, 537, 20));
        // The starting values are the opposite extremes, so the first tab replaces both.
        int left = 0, narrowest = 537, widest = 0;
        for (int i = 0; i < bar->count(); ++i) {
            const QRect tab = bar->tabRect(i);
            // left is the sum of the widths so far, so each tab has to begin where the one before
            // it ended, with no gap and no overlap.
            QCOMPARE(tab.left(), left);
            QCOMPARE(tab.top(), 0);
            QCOMPARE(tab.height(), 20);
            left += tab.width();
            narrowest = std::min(narrowest, tab.width());
            widest = std::max(widest, tab.width());
        }
        QCOMPARE(left, 537);               // together they fill the row
        // With a sum of 537 and a spread of at most one pixel, only three tabs of 134 and one of
        // 135 are possible.
        QVERIFY(widest - narrowest <= 1);  // 537 / 4 leaves one pixel over
    }

    void onlyTheFrontPageControlsShow_data() {
        QTest::addColumn<int>("page");
        QTest::newRow("说明") << 0;
        QTest::newRow("扫描") << 1;
        QTest::newRow("病毒") << 2;
        QTest::newRow("可疑文件") << 3;
    }

    void onlyTheFrontPageControlsShow() {
        QFETCH(int, page);
        QVERIFY(showExposed());
        clickTab(window(), page);
        QCOMPARE(window().form().SSTab1.Tab(), page);
        // All four pages are checked, not only the chosen one: its controls must show and those of
        // the other three must not.
        for (int other = 0; other < 4; ++other)
            for (const QString& name : pageControls(other))
                QCOMPARE(control(window(), qPrintable(name))->isVisible(), other == page);
        // These lists belong to no page in pageControls(), so they must stay out of sight
        // whichever page is chosen. The pointer is tested first, so a missing name fails the check
        // and is not dereferenced.
        for (const char* hidden : {"LstPath", "LstVirName", "List1", "File1"}) {
            QWidget* widget = control(window(), hidden);
            QVERIFY2(widget && !widget->isVisible(), hidden);
        }
    }

    void clickOnATabBringsItsPageToFront_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("说明 to 扫描") << 0 << 1;
        QTest::newRow("说明 to 病毒") << 0 << 2;
        QTest::newRow("说明 to 可疑文件") << 0 << 3;
        QTest::newRow("可疑文件 back to 说明") << 3 << 0;
    }

    void clickOnATabBringsItsPageToFront() {
        QFETCH(int, from);
        QFETCH(int, to);
        QVERIFY(showExposed());
        // The starting page is set through the form before the spy exists, so the spy counts
        // nothing but the click.
        window().form().SSTab1.Tab(from);
        QSignalSpy picked(window().tabControl(), &skorvane::ui::views::TabControlView::pagePicked);
        clickTab(window(), to);
        // Exactly one signal: a page change that was passed back and forth between tab bar and
        // form would show up as two.
        QCOMPARE(picked.count(), 1);
        QCOMPARE(window().form().SSTab1.Tab(), to);
        QCOMPARE(window().tabControl()->tabBar()->currentIndex(), to);
        QVERIFY(control(window(), qPrintable(pageControls(to).first()))->isVisible());
        QVERIFY(!control(window(), qPrintable(pageControls(from).first()))->isVisible());
    }

    void ctrlTabMovesBetweenPages_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<int>("to");
        const int ctrl = Qt::ControlModifier, ctrlShift = Qt::ControlModifier | Qt::ShiftModifier;
        QTest::newRow("ctrl+tab from the tab row")
            << 0 << "SSTab1" << int(Qt::Key_Tab) << ctrl << 1;
        QTest::newRow("ctrl+tab inside the folder list")
            << 1 << "Dir1" << int(Qt::Key_Tab) << ctrl << 2;
        QTest::newRow("ctrl+tab wraps to the first page")
            << 3 << "LstKY" << int(Qt::Key_Tab) << ctrl << 0;
        // Shift+Tab can reach a widget either as Backtab or as Tab with the Shift modifier,
        // depending on the platform, so both forms have to go back a page.
        QTest::newRow("ctrl+shift+tab (backtab) goes back")
            << 2 << "LstVir" << int(Qt::Key_Backtab) << ctrlShift << 1;
        QTest::newRow("ctrl+shift+tab (tab) goes back")
            << 1 << "Cmd1" << int(Qt::Key_Tab) << ctrlShift << 0;
        // The first page is the other end of the ring: backwards from 0 leads to 3, as forwards
        // from 3 leads to 0.
        QTest::newRow("ctrl+shift+tab wraps to the last page")
            << 0 << "LstReadMe" << int(Qt::Key_Backtab) << ctrlShift << 3;
    }

    void ctrlTabMovesBetweenPages() {
        QFETCH(int, from);
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(int, to);
        QVERIFY(showActive());
        clickTab(window(), from);
        // The page must be in front before this, because a control that is not visible does not
        // get the focus at once.
        control(window(), qPrintable(focus))->setFocus();
        QTRY_COMPARE(focusedControl(), focus);
        // The key goes to the focused control itself, so the test also shows that lists and
        // buttons do not keep Ctrl+Tab for themselves.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key),
                        Qt::KeyboardModifiers(modifiers));
        QCOMPARE(window().form().SSTab1.Tab(), to);
        QCOMPARE(window().tabControl()->tabBar()->currentIndex(), to);
        QVERIFY(control(window(), qPrintable(pageControls(to).first()))->isVisible());
    }

    void focusStartsOnTheTabRow() {
        // Only an active window has a focused widget, so being merely exposed would not be enough
        // here.
        QVERIFY(showActive());
        QTRY_COMPARE(focusedControl(), QStringLiteral("SSTab1"));
    }

    // Each cycle starts with the stop after the tab row and ends on the tab row, so walking it
    // once comes back to the start.
    void tabKeyFollowsTheFocusOrder_data() {
        QTest::addColumn<int>("page");
        QTest::addColumn<QStringList>("cycle");
        QTest::newRow("说明") << 0 << QStringList{"LstReadMe", "SSTab1"};
        QTest::newRow("扫描") << 1 << QStringList{"Drive1", "Dir1", "Cmd1", "SSTab1"};
        QTest::newRow("病毒") << 2 << QStringList{"LstVir", "SSTab1"};
        QTest::newRow("可疑文件") << 3 << QStringList{"LstKY", "SSTab1"};
    }

    void tabKeyFollowsTheFocusOrder() {
        QFETCH(int, page);
        QFETCH(QStringList, cycle);
        QVERIFY(showActive());
        window().form().SSTab1.Tab(page);
        // The walk has to begin on the tab row, which is why it is focused here whatever had the
        // focus before.
        window().tabControl()->setFocus();
        QTRY_COMPARE(focusedControl(), QStringLiteral("SSTab1"));
        for (const QString& next : cycle) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(focusedControl(), next);
        }
        // Shift+Tab walks the same ring backwards.
        QStringList back = cycle;
        // The forward walk ended on SSTab1, so the way back must start one stop before it. Drive1,
        // Dir1, Cmd1, SSTab1 is reversed, loses its leading SSTab1 and gets it back at the end:
        // Cmd1, Dir1, Drive1, SSTab1.
        std::reverse(back.begin(), back.end());
        back.removeFirst();
        back.append(QStringLiteral("SSTab1"));
        for (const QString& previous : back) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            QCOMPARE(focusedControl(), previous);
        }
    }

    void iconIsASmallSixteenColourPicture() {
        const QImage icon = skorvane::ui::views::appIconImage();
        QCOMPARE(icon.size(), QSize(32, 32));
        // The values include alpha, so a transparent pixel counts as a colour of its own within
        // the sixteen.
        QSet<QRgb> colours;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 32; ++x) colours.insert(icon.pixel(x, y));
        QVERIFY2(colours.size() <= 16, qPrintable(QString::number(colours.size())));
        QVERIFY(icon.hasAlphaChannel());
        for (const QPoint corner : {QPoint(0, 0), QPoint(31, 0), QPoint(0, 31)})
            QCOMPARE(qAlpha(icon.pixel(corner)), 0);
        // qRgb() sets full opacity, so these samples check that the pixels are opaque as well as
        // their colour.
        QCOMPARE(icon.pixel(5, 4), qRgb(0, 0, 0x80));        // the title bar
        QCOMPARE(icon.pixel(8, 9), qRgb(0x80, 0x80, 0x80));  // a text line
        QCOMPARE(icon.pixel(27, 27), qRgb(0xff, 0, 0));      // the glass's handle

        QVERIFY(!window().windowIcon().isNull());
        // Images of different formats do not compare equal, and the way through a pixmap may
        // change the format, so both sides are converted to the same one. Asking for 32x32, the
        // icon's own size, avoids scaling.
        QCOMPARE(
            window().windowIcon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32),
            icon.convertToFormat(QImage::Format_ARGB32));
    }
};

// The macro supplies main(). The moc file is included below because the class with Q_OBJECT is
// defined in this source file and not in a header.
QTEST_MAIN(WindowLayout)
#include "tst_window_layout.moc"
