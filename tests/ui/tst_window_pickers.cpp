// The drive and folder pickers: the start folder, the drive-to-folder link and its failure, and
// the folder list's highlight (click, arrow keys) against opening (double click, Enter).
#include <QComboBox>
#include <QListWidget>
#include <cstring>

#include "UiTest.h"
#include "ui/views/DirListView.h"

using namespace skorvane::test;

class WindowPickers : public WindowTest {
    Q_OBJECT

private:
    static int rowOf(QListWidget* list, const QString& text) {
        const auto found = list->findItems(text, Qt::MatchExactly);
        return found.isEmpty() ? -1 : list->row(found.last());
    }

private slots:
    void startsOnTheCurrentFolderAndItsDrive() {
        const QString start = tree().folder("start/here");
        tree().folder("start/here/child");
        const QString saved = QDir::currentPath();
        QVERIFY(QDir::setCurrent(start));
        window();  // made here, in the start folder
        QDir::setCurrent(saved);

        const auto& form = window().form();
        QCOMPARE(QString::fromStdString(form.Dir1.Path()), start);
        const std::string drive = form.Drive1.Drive();
        QVERIFY(!drive.empty());
        QVERIFY(form.Dir1.Path().rfind(drive, 0) == 0);  // the drive holds the folder
        auto* drives = control<QComboBox>(window(), "Drive1");
        QCOMPARE(drives->count(), static_cast<int>(form.Drive1.ListCount()));
        QCOMPARE(drives->currentText(), QString::fromStdString(drive));

        auto* dirs = control<QListWidget>(window(), "Dir1");
        QCOMPARE(dirs->count(), static_cast<int>(form.Dir1.ListCount()));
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
            QCOMPARE(dirs->item(i)->data(skorvane::ui::views::DirListView::kLevelRole).toInt(),
                     entry.level);
            if (i > 0) QVERIFY(entry.level >= entries[static_cast<std::size_t>(i - 1)].level);
        }
        QCOMPARE(dirs->item(dirs->count() - 2)->text(), QStringLiteral("x"));
        QCOMPARE(dirs->item(dirs->count() - 1)->text(), QStringLiteral("y"));
        // Ancestors (open) and sub-folders (closed) carry different icons.
        const QImage open = dirs->item(dirs->count() - 3)->icon().pixmap(16).toImage();
        const QImage closed = dirs->item(dirs->count() - 1)->icon().pixmap(16).toImage();
        QVERIFY(!open.isNull() && !closed.isNull());
        QVERIFY(open != closed);
    }

    void pickingADriveOpensItInTheFolderList() {
        tree().folder("a/x");
        tree().folder("b/inside");
        openOn(tree().path("a/x"), {tree().path("a"), tree().path("b")});
        auto* drives = control<QComboBox>(window(), "Drive1");
        QCOMPARE(drives->count(), 2);
        QCOMPARE(drives->currentIndex(), 0);

        drives->setFocus();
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
        openOn(tree().path("a/x"), {missing, tree().path("a")});
        auto* drives = control<QComboBox>(window(), "Drive1");
        auto* dirs = control<QListWidget>(window(), "Dir1");
        QCOMPARE(drives->currentIndex(), 1);
        const int rowsBefore = dirs->count();

        drives->setFocus();
        QTest::keyClick(drives, Qt::Key_Up);  // picks the missing folder

        QCOMPARE(messages().size(), 1);
        QVERIFY2(messages()[0].contains(missing), qPrintable(messages()[0]));
        QVERIFY2(messages()[0].contains(QString::fromLocal8Bit(std::strerror(ENOENT))),
                 qPrintable(messages()[0]));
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
        QVERIFY(y > 0);
        if (byKeys) {
            dirs->setFocus();
            dirs->setCurrentRow(y - 1);
            QTest::keyClick(dirs, Qt::Key_Down);
        } else {
            QTest::mouseClick(dirs->viewport(), Qt::LeftButton, Qt::NoModifier,
                              dirs->visualItemRect(dirs->item(y)).center());
        }
        QCOMPARE(dirs->currentRow(), y);
        QCOMPARE(window().form().Dir1.ListIndex(), y);
        QTest::qWait(0);
        QCOMPARE(QString::fromStdString(window().form().Dir1.Path()), tree().path("a"));
    }

    void doubleClickOrEnterOpensTheFolder_data() {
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
        QTest::mouseClick(dirs->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        if (byEnter)
            QTest::keyClick(dirs, Qt::Key_Return);
        else
            QTest::mouseDClick(dirs->viewport(), Qt::LeftButton, Qt::NoModifier, at);

        QTRY_COMPARE(QString::fromStdString(window().form().Dir1.Path()), tree().path(opened));
        QCOMPARE(dirs->count(), static_cast<int>(window().form().Dir1.ListCount()));
        QCOMPARE(window().form().Dir1.ListIndex(), -1);
        const auto& entries = window().form().Dir1.entries();
        int lastOpen = -1;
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
        QVERIFY(QDir(tree().path("a/y")).removeRecursively());  // gone since it was listed

        const QPoint at = dirs->visualItemRect(dirs->item(y)).center();
        QTest::mouseClick(dirs->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTest::mouseDClick(dirs->viewport(), Qt::LeftButton, Qt::NoModifier, at);

        QTRY_COMPARE(messages().size(), 1);
        QVERIFY2(messages()[0].contains(tree().path("a/y")), qPrintable(messages()[0]));
        QVERIFY2(messages()[0].contains(QString::fromLocal8Bit(std::strerror(ENOENT))),
                 qPrintable(messages()[0]));
        QCOMPARE(QString::fromStdString(window().form().Dir1.Path()), tree().path("a"));
        QCOMPARE(dirs->count(), rowsBefore);
        QCOMPARE(dirs->item(y)->text(), QStringLiteral("y"));
    }
};

QTEST_MAIN(WindowPickers)
#include "tst_window_pickers.moc"
