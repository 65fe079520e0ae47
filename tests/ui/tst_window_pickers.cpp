// The drive and folder pickers: the start folder, the drive list read anew each time it opens, the
// drive-to-folder link and its failure, and the folder list's highlight (click, arrow keys)
// against opening (double click, Enter), its parent (Backspace) and folders through links.
#include <unistd.h>

#include <QAbstractItemView>
#include <QComboBox>
#include <QListView>
#include <QListWidget>
#include <cstdlib>
#include <cstring>

#include "UiTest.h"
#include "ui/views/DirListView.h"

using namespace skorvane::test;

// Drives the drive box and the folder list with real clicks and keys on folders made in a
// temporary tree, then checks that the widgets, the form behind them and the messages shown all
// agree. Most tests lay out folders first and then call openOn() with the folder to open and the
// drives to offer. The tests about the start folder instead rely on the window being made by the
// first window() call, so the current folder and HOME must be set before it. Highlighting moves
// only ListIndex(), while opening changes Path() and refills the list.
class WindowPickers : public WindowTest {
    Q_OBJECT

private:
    // Gives -1 when no row has that text. Of several matches the last one counts: ancestors stand
    // above sub-folders, so a sub-folder wins over an ancestor of the same name somewhere up the
    // temporary path.
    static int rowOf(QListWidget* list, const QString& text) {
        const auto found = list->findItems(text, Qt::MatchExactly);
        return found.isEmpty() ? -1 : list->row(found.last());
    }

    // A mount table naming `mounts` as disk partitions, in `tree`'s file `mounts`.
    static QString mountTable(const Tree& tree, const QStringList& mounts) {
        // These two lines are no disks, and the tests expect neither in the drive list.
        QByteArray table = "proc /proc proc rw 0 0\ntmpfs /run tmpfs rw 0 0\n";
        int disk = 0;
        // Device letters count up from b, so two mounts become /dev/sdb1 and /dev/sdc1. The path
        // is written without escaping; spaces separate the fields, so it must not contain one.
        for (const QString& mount : mounts)
            table += "/dev/sd" + QByteArray(1, char('b' + disk++)) + "1 " +
                     QFile::encodeName(mount) + " ext4 rw 0 0\n";
        // The file name is fixed, so a second call replaces the table already in use. That is how
        // a test mounts or removes a disk behind the window's back.
        return tree.file("mounts", table);
    }

    static QStringList items(QComboBox* box) {
        QStringList out;
        for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
        return out;
    }

    // Opens the drive list and picks the entry at `row` there, as the user does.
    static void pickFromOpenList(QComboBox* drives, int row) {
        drives->showPopup();
        QAbstractItemView* list = drives->view();
        QTRY_VERIFY(list->isVisible());
        // This only moves the highlight within the open list; the Return sent to the list, not to
        // the box, makes the choice.
        list->setCurrentIndex(list->model()->index(row, 0));
        QTest::keyClick(list, Qt::Key_Return);
        // Waiting for the list to close lets the choice take effect before the caller looks at the
        // result.
        QTRY_VERIFY(!list->isVisible());
    }

    // An unset variable and an empty one are different things, so the caller has to say which it
    // was; value alone could not tell.
    static void restoreEnv(const char* name, const QByteArray& value, bool was) {
        if (was)
            qputenv(name, value);
        else
            qunsetenv(name);
    }

private slots:
    void startsOnTheCurrentFolderAndItsDrive() {
        const QString start = tree().folder("start/here");
        tree().folder("start/here/child");
        const QString saved = QDir::currentPath();
        // The folder must be changed before anything calls window(), since the window takes its
        // start folder when it is made.
        QVERIFY(QDir::setCurrent(start));
        window();  // made here, in the start folder
        // The process goes back at once, ahead of the checks: a failing check leaves the function
        // and would otherwise leave later tests in the temporary folder.
        QDir::setCurrent(saved);

        const auto& form = window().form();
        QCOMPARE(QString::fromStdString(form.Dir1.Path()), start);
        const std::string drive = form.Drive1.Drive();
        QVERIFY(!drive.empty());
        // rfind() with position 0 can only match at the very beginning, so this tests for a
        // prefix: "/" passes for any absolute path.
        QVERIFY(form.Dir1.Path().rfind(drive, 0) == 0);  // the drive holds the folder
        auto* drives = control<QComboBox>(window(), "Drive1");
        QCOMPARE(drives->count(), static_cast<int>(form.Drive1.ListCount()));
        QCOMPARE(drives->currentText(), QString::fromStdString(drive));

        auto* dirs = control<QListWidget>(window(), "Dir1");
        QCOMPARE(dirs->count(), static_cast<int>(form.Dir1.ListCount()));
        // The last two rows show the order of the list: the ancestors down to the open folder
        // "here", then its only sub-folder.
        QCOMPARE(dirs->item(dirs->count() - 1)->text(), QStringLiteral("child"));
        QCOMPARE(dirs->item(dirs->count() - 2)->text(), QStringLiteral("here"));
        QCOMPARE(dirs->currentRow(), -1);  // nothing highlighted yet
    }

    void folderListShowsAncestorsThenSubFolders() {
        tree().folder("a/x");
        tree().folder("a/y");
        openOn(tree().path("a"), {"/"});
        auto* dirs = control<QListWidget>(window(), "Dir1");
        const auto& entries = window().form().Dir1.entries();
        QCOMPARE(dirs->count(), static_cast<int>(entries.size()));
        for (int i = 0; i < dirs->count(); ++i) {
            const auto& entry = entries[static_cast<std::size_t>(i)];
            QCOMPARE(dirs->item(i)->text(), QString::fromStdString(entry.name));
            // The item carries its depth under a role of its own, apart from the text, so the name
            // can be compared without any indent.
            QCOMPARE(dirs->item(i)->data(skorvane::ui::views::DirListView::kLevelRole).toInt(),
                     entry.level);
            // Levels never fall from one row to the next. Ancestors go deeper step by step and
            // sub-folders share one level, which is why equal values are allowed.
            if (i > 0) QVERIFY(entry.level >= entries[static_cast<std::size_t>(i - 1)].level);
        }
        QCOMPARE(dirs->item(dirs->count() - 2)->text(), QStringLiteral("x"));
        QCOMPARE(dirs->item(dirs->count() - 1)->text(), QStringLiteral("y"));
        // Ancestors (open) and sub-folders (closed) carry different icons.
        const QImage open = dirs->item(dirs->count() - 3)->icon().pixmap(16).toImage();
        const QImage closed = dirs->item(dirs->count() - 1)->icon().pixmap(16).toImage();
        // A missing icon would differ from a real one and pass the comparison below, so both must
        // exist first.
        QVERIFY(!open.isNull() && !closed.isNull());
        QVERIFY(open != closed);
    }

    void pickingADriveOpensItInTheFolderList() {
        tree().folder("a/x");
        tree().folder("b/inside");
        // The open folder lies in the first of the two drives, so that one is expected to be
        // chosen.
        openOn(tree().path("a/x"), {tree().path("a"), tree().path("b")});
        auto* drives = control<QComboBox>(window(), "Drive1");
        QCOMPARE(drives->count(), 2);
        QCOMPARE(drives->currentIndex(), 0);

        drives->setFocus();
        // On the closed box the Down key picks the next drive directly, without opening the list.
        // The checks follow without waiting, so the folder list has to be updated while the key is
        // being handled.
        QTest::keyClick(drives, Qt::Key_Down);

        QCOMPARE(window().form().Drive1.ListIndex(), 1);
        QCOMPARE(QString::fromStdString(window().form().Dir1.Path()), tree().path("b"));
        QCOMPARE(drives->currentIndex(), 1);
        auto* dirs = control<QListWidget>(window(), "Dir1");
        QCOMPARE(dirs->item(dirs->count() - 1)->text(), QStringLiteral("inside"));
        QVERIFY(messages().isEmpty());
    }

    void aDriveThatCannotBeOpenedIsReportedAndUndone() {
        tree().folder("a/x");
        const QString missing = tree().path("gone");
        // The missing drive is listed first and the real one second, so a single Up from row 1
        // tries to open the missing one.
        openOn(tree().path("a/x"), {missing, tree().path("a")});
        auto* drives = control<QComboBox>(window(), "Drive1");
        auto* dirs = control<QListWidget>(window(), "Dir1");
        QCOMPARE(drives->currentIndex(), 1);
        const int rowsBefore = dirs->count();

        drives->setFocus();
        QTest::keyClick(drives, Qt::Key_Up);  // picks the missing folder

        QCOMPARE(messages().size(), 1);
        // The message must name the path that failed together with the reason, not the reason
        // alone.
        QVERIFY2(messages()[0].contains(missing + QStringLiteral("：不存在")),
                 qPrintable(messages()[0]));
        // strerror() answers in the encoding of the locale, hence fromLocal8Bit().
        QCOMPARE(messageDetails()[0],
                 "ENOENT: " + QString::fromLocal8Bit(std::strerror(ENOENT)));  // to search for
        // By the time of the failure the box has already moved to row 0, so both the form's index
        // and the widget's have to be put back, while the folder list keeps its path and rows.
        QCOMPARE(window().form().Drive1.ListIndex(), 1);  // back on the folder's drive
        QCOMPARE(drives->currentIndex(), 1);
        QCOMPARE(drives->currentText(), tree().path("a"));
        QCOMPARE(QString::fromStdString(window().form().Dir1.Path()), tree().path("a/x"));
        QCOMPARE(dirs->count(), rowsBefore);
        QVERIFY(window().isVisible());  // the program goes on
    }

    void aClickOrTheArrowKeysOnlyHighlight_data() {
        QTest::addColumn<bool>("byKeys");
        QTest::newRow("click") << false;
        QTest::newRow("arrow keys") << true;
    }

    void aClickOrTheArrowKeysOnlyHighlight() {
        QFETCH(bool, byKeys);
        tree().folder("a/x");
        tree().folder("a/y");
        openOn(tree().path("a"), {"/"});
        auto* dirs = control<QListWidget>(window(), "Dir1");
        const int y = rowOf(dirs, "y");
        // The row above y is used below, so y must be found and must not be the first row.
        QVERIFY(y > 0);
        if (byKeys) {
            dirs->setFocus();
            // The highlight starts one row higher, so that it is the key press that brings it to
            // y.
            dirs->setCurrentRow(y - 1);
            QTest::keyClick(dirs, Qt::Key_Down);
        } else {
            // Item views take mouse events on their viewport, and visualItemRect() gives its
            // rectangle in the viewport's coordinates.
            QTest::mouseClick(dirs->viewport(), Qt::LeftButton, Qt::NoModifier,
                              dirs->visualItemRect(dirs->item(y)).center());
        }
        QCOMPARE(dirs->currentRow(), y);
        QCOMPARE(window().form().Dir1.ListIndex(), y);
        // Runs the events still waiting, so that an opening put off until later would show in the
        // path compared next.
        QTest::qWait(0);
        QCOMPARE(QString::fromStdString(window().form().Dir1.Path()), tree().path("a"));
    }

    void doubleClickOrEnterOpensTheFolder_data() {
        // entry is the name shown in the list, opened the path below the temporary tree that it
        // must lead to.
        QTest::addColumn<bool>("byEnter");
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("opened");
        QTest::newRow("double click on a sub-folder") << false << "y"
                                                      << "a/sub/y";
        QTest::newRow("Enter on a sub-folder") << true << "x"
                                               << "a/sub/x";
        QTest::newRow("double click on the parent") << false << "a"
                                                    << "a";
        QTest::newRow("Enter on the parent") << true << "a"
                                             << "a";
    }

    void doubleClickOrEnterOpensTheFolder() {
        QFETCH(bool, byEnter);
        QFETCH(QString, entry);
        QFETCH(QString, opened);
        tree().folder("a/sub/x");
        tree().folder("a/sub/y");
        // The folder list opens on a/sub; "a" is its parent, x and y its sub-folders.
        openOn(tree().path("a/sub"), {"/"});
        auto* dirs = control<QListWidget>(window(), "Dir1");
        const int row = rowOf(dirs, entry);
        QVERIFY(row >= 0);
        const QPoint at = dirs->visualItemRect(dirs->item(row)).center();
        // The single click serves both ways: it highlights the row that Enter then opens, and it
        // comes before the double click as it does with a real mouse.
        QTest::mouseClick(dirs->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        if (byEnter)
            QTest::keyClick(dirs, Qt::Key_Return);
        else
            QTest::mouseDClick(dirs->viewport(), Qt::LeftButton, Qt::NoModifier, at);

        // The check polls, because the list may be opened and refilled only after the event has
        // been handled.
        QTRY_COMPARE(QString::fromStdString(window().form().Dir1.Path()), tree().path(opened));
        QCOMPARE(dirs->count(), static_cast<int>(window().form().Dir1.ListCount()));
        // The old highlight belonged to a row of the previous list, so a freshly filled list has
        // none.
        QCOMPARE(window().form().Dir1.ListIndex(), -1);
        const auto& entries = window().form().Dir1.entries();
        int lastOpen = -1;
        // The ancestors and the opened folder itself are marked open and the sub-folders are not,
        // so the last open entry must be the folder just opened. After opening "a" from a/sub,
        // that entry is "a".
        for (std::size_t i = 0; i < entries.size(); ++i)
            if (entries[i].open) lastOpen = static_cast<int>(i);
        QCOMPARE(dirs->item(lastOpen)->text(), QFileInfo(tree().path(opened)).fileName());
    }

    void aFolderThatCannotBeOpenedIsReported() {
        tree().folder("a/x");
        tree().folder("a/y");
        openOn(tree().path("a"), {"/"});
        auto* dirs = control<QListWidget>(window(), "Dir1");
        const int rowsBefore = dirs->count();
        const int y = rowOf(dirs, "y");
        // Removed only after the list was filled, so the row is still there to be double-clicked.
        QVERIFY(QDir(tree().path("a/y")).removeRecursively());  // gone since it was listed

        const QPoint at = dirs->visualItemRect(dirs->item(y)).center();
        QTest::mouseClick(dirs->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(dirs->viewport(), Qt::LeftButton, Qt::NoModifier, at);

        QTRY_COMPARE(messages().size(), 1);
        QVERIFY2(messages()[0].contains(tree().path("a/y") + QStringLiteral("：不存在")),
                 qPrintable(messages()[0]));
        QCOMPARE(messageDetails()[0], "ENOENT: " + QString::fromLocal8Bit(std::strerror(ENOENT)));
        QCOMPARE(QString::fromStdString(window().form().Dir1.Path()), tree().path("a"));
        // A failed opening leaves the list as it was and does not read it again: the row for y
        // stays, though its folder is gone.
        QCOMPARE(dirs->count(), rowsBefore);
        QCOMPARE(dirs->item(y)->text(), QStringLiteral("y"));
    }

    // Fault: started from a folder that no longer exists, the window opened on "/".
    void aStartFolderThatIsGoneGivesTheHomeFolder_data() {
        QTest::addColumn<bool>("homeThere");
        QTest::newRow("home folder there") << true;
        QTest::newRow("home folder gone too") << false;
    }

    void aStartFolderThatIsGoneGivesTheHomeFolder() {
        QFETCH(bool, homeThere);
        const QString gone = tree().folder("gone");
        // folder() creates what it names and path() only builds the name, so in the second case
        // HOME points to nothing.
        const QString home = homeThere ? tree().folder("home") : tree().path("no-home");
        const QString saved = QDir::currentPath();
        // Both the value and whether it was set are noted, as restoreEnv() needs them.
        const bool hadHome = qEnvironmentVariableIsSet("HOME");
        const QByteArray savedHome = qgetenv("HOME");
        QVERIFY(QDir::setCurrent(gone));
        // The system lets a process remove its own current folder; after that the folder has no
        // path to ask for, which is the state wanted here.
        QVERIFY(QDir(gone).removeRecursively());
        qputenv("HOME", QFile::encodeName(home));
        window();  // made here, where the start folder is gone
        QDir::setCurrent(saved);
        // Put back before the comparisons, because a failing one returns from the function and
        // would leave HOME changed for the tests after it.
        restoreEnv("HOME", savedHome, hadHome);
        // The choices come in order: the start folder, then the home folder, and "/" only when
        // both are gone.
        QCOMPARE(QString::fromStdString(window().form().Dir1.Path()),
                 homeThere ? home : QStringLiteral("/"));
        QCOMPARE(QString::fromStdString(window().form().Drive1.Drive()), QStringLiteral("/"));
    }

    void theDriveListIsReadAgainEachTimeItOpens() {
        const QString disk = tree().folder("disk"), stick = tree().folder("stick");
        openOn(tree().path("disk"), {"/"});
        // The order of the three calls matters: the new table is set, Refresh() reads it, and
        // Drive() then chooses the drive holding the open folder. Choosing earlier would find only
        // "/" in the list.
        window().form().Drive1.mountTable = toBytes(mountTable(tree(), {disk}));
        window().form().Drive1.Refresh();
        window().form().Drive1.Drive(window().form().Dir1.Path());
        auto* drives = control<QComboBox>(window(), "Drive1");
        // "/" is listed although the table does not name it, while the proc and tmpfs entries are
        // left out.
        QCOMPARE(items(drives), (QStringList{"/", disk}));
        drives->showPopup();
        QCOMPARE(items(drives), (QStringList{"/", disk}));
        QCOMPARE(drives->currentText(), disk);
        drives->hidePopup();

        mountTable(tree(), {disk, stick});                  // a stick is mounted
        QCOMPARE(items(drives), (QStringList{"/", disk}));  // not looked at before it opens
        drives->showPopup();
        QCOMPARE(items(drives), (QStringList{"/", disk, stick}));
        QCOMPARE(drives->currentText(), disk);  // the chosen drive stays chosen
        drives->hidePopup();

        mountTable(tree(), {stick});  // the disk goes
        drives->showPopup();
        // A drive that is gone drops out of the list on the next opening, even though it was the
        // chosen one.
        QCOMPARE(items(drives), (QStringList{"/", stick}));
        drives->hidePopup();
    }

    // Fault: picking the drive already chosen sent the folder list back to the drive's root.
    void pickingTheChosenDriveAgainChangesNothing() {
        const QString disk = tree().folder("disk");
        tree().folder("disk/site/deep");
        const QString other = tree().folder("other");
        // The folder lies two levels below its drive, so a jump back to the drive's root would
        // show in the path.
        openOn(tree().path("disk/site/deep"), {"/"});
        window().form().Drive1.mountTable = toBytes(mountTable(tree(), {disk, other}));
        window().form().Drive1.Refresh();
        window().form().Drive1.Drive(window().form().Dir1.Path());
        auto* drives = control<QComboBox>(window(), "Drive1");
        QCOMPARE(drives->currentText(), disk);

        // Picks the row that is already chosen. A combo box reports such a pick like any other, so
        // it must be recognised as no change for the open folder to stay.
        pickFromOpenList(drives, drives->currentIndex());
        QCOMPARE(QString::fromStdString(window().form().Dir1.Path()),
                 tree().path("disk/site/deep"));
        QCOMPARE(drives->currentText(), disk);

        pickFromOpenList(drives, drives->findText(other));  // another drive: the folder follows
        QCOMPARE(QString::fromStdString(window().form().Dir1.Path()), other);
        QVERIFY(messages().isEmpty());
    }

    void foldersThroughLinksAreListedOpenedAndScanned() {
        tree().file("srv/www/site/index.htm", "www.whg.test");
        tree().folder("srv/www/site/sub");
        tree().folder("var/cache");
        // A relative link is resolved from the folder it lies in, so from var this leads to
        // srv/www within the tree.
        QVERIFY(::symlink("../srv/www", toBytes(tree().path("var/www")).c_str()) == 0);
        // Below the starting folder a link is never followed, however it leads back up.
        QVERIFY(::symlink("..", toBytes(tree().path("srv/www/site/up")).c_str()) == 0);
        openOn(tree().path("var"), {"/"});
        auto* dirs = control<QListWidget>(window(), "Dir1");
        const int www = rowOf(dirs, "www");
        // Links are sorted in with the real folders: cache comes before www, so www is the very
        // next row.
        QCOMPARE(www, rowOf(dirs, "cache") + 1);  // among the sub-folders, by name
        const QImage link = dirs->item(www)->icon().pixmap(16).toImage();
        const QImage folder = dirs->item(www - 1)->icon().pixmap(16).toImage();
        QVERIFY(!link.isNull());
        QVERIFY(link != folder);  // shown apart from the folders themselves

        const QPoint at = dirs->visualItemRect(dirs->item(www)).center();
        QTest::mouseClick(dirs->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(dirs->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        // The path keeps the name of the link and is not replaced by the srv/www it leads to.
        QTRY_COMPARE(QString::fromStdString(window().form().Dir1.Path()), tree().path("var/www"));
        QCOMPARE(dirs->item(dirs->count() - 1)->text(), QStringLiteral("site"));

        // The results are read straight after the click, so the scan must be finished when the
        // click returns.
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        QStringList folders;
        for (const auto& listed : window().form().List1.items())
            folders << QString::fromStdString(listed);
        QCOMPARE(folders, (QStringList{tree().path("var/www"), tree().path("var/www/site"),
                                       tree().path("var/www/site/sub")}));
        QCOMPARE(window().form().LstPath.List(0), toBytes(tree().path("var/www/site/index.htm")));
        // A single entry shows that the page was not found a second time by way of a link.
        QCOMPARE(window().form().LstPath.ListCount(), std::size_t(1));
    }

    void backspaceOpensTheParentFolder_data() {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("to");
        QTest::newRow("a sub-folder") << "a/sub/x"
                                      << "a/sub";
        // The parent comes from the path as shown, not from where the link leads: from link/x it
        // is link, although on disk x lies in a/sub.
        QTest::newRow("through a link") << "link/x"
                                        << "link";
    }

    void backspaceOpensTheParentFolder() {
        QFETCH(QString, from);
        QFETCH(QString, to);
        tree().folder("a/sub/x");
        // The link must exist before openOn(), since one of the rows starts below it.
        QVERIFY(::symlink("a/sub", toBytes(tree().path("link")).c_str()) == 0);
        openOn(tree().path(from), {"/"});
        auto* dirs = control<QListWidget>(window(), "Dir1");
        dirs->setFocus();
        QTest::keyClick(dirs, Qt::Key_Backspace);
        QTRY_COMPARE(QString::fromStdString(window().form().Dir1.Path()), tree().path(to));
        QCOMPARE(dirs->count(), static_cast<int>(window().form().Dir1.ListCount()));
    }

    void backspaceAtTheRootStaysThere() {
        openOn("/", {"/"});
        auto* dirs = control<QListWidget>(window(), "Dir1");
        dirs->setFocus();
        QTest::keyClick(dirs, Qt::Key_Backspace);
        // As nothing is expected to change, there is nothing to wait for; pending events are run
        // once so that a late change or message would still be caught.
        QTest::qWait(0);
        QCOMPARE(window().form().Dir1.Path(), std::string("/"));
        QVERIFY(messages().isEmpty());
    }
};

QTEST_MAIN(WindowPickers)
#include "tst_window_pickers.moc"
