// The list views over the model's list boxes: entries show in batches, a clear shows at once,
// selections go both ways, and any bytes display without harm.
#include <QListView>
#include <QSignalSpy>
#include <QTest>

#include "ui/views/ListBoxModel.h"
#include "ui/views/ListBoxView.h"

using skorvane::platform::ListBox;
using skorvane::ui::views::ListBoxModel;
using skorvane::ui::views::ListBoxView;

class ListBoxModelTest : public QObject {
    Q_OBJECT

private slots:
    void startsWithTheEntriesAlreadyThere() {
        ListBox box;
        box.AddItem("one");
        box.AddItem("two");
        ListBoxModel model(box);
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(model.index(1, 0).data().toString(), QStringLiteral("two"));
    }

    void addedEntriesShowInOneBatch_data() {
        QTest::addColumn<int>("added");
        QTest::newRow("one entry") << 1;
        QTest::newRow("a thousand entries") << 1000;
    }

    void addedEntriesShowInOneBatch() {
        QFETCH(int, added);
        ListBox box;
        ListBoxModel model(box);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        for (int i = 0; i < added; ++i) box.AddItem("line " + std::to_string(i));
        QCOMPARE(model.rowCount(), 0);  // nothing shows until the next flush
        QCOMPARE(inserted.count(), 0);

        QCoreApplication::processEvents();  // the queued flush
        QCOMPARE(model.rowCount(), added);
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(inserted[0][1].toInt(), 0);
        QCOMPARE(inserted[0][2].toInt(), added - 1);
        QCOMPARE(model.index(added - 1, 0).data().toString(),
                 QStringLiteral("line %1").arg(added - 1));

        model.flush();  // nothing new: nothing happens
        QCOMPARE(inserted.count(), 1);
    }

    void aClearShowsAtOnce() {
        ListBox box;
        box.AddItem("old");
        ListBoxModel model(box);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        box.Clear();
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model.rowCount(), 0);
        box.AddItem("new");
        QCOMPARE(model.data(model.index(0, 0)), QVariant());  // not shown before the flush
        model.flush();
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("new"));
    }

    void selectionGoesBothWays() {
        ListBox box;
        for (const char* s : {"a", "b", "c"}) box.AddItem(s);
        ListBoxView view(box);
        view.resize(200, 100);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));

        // The user's click selects in the model.
        QTest::mouseClick(view.viewport(), Qt::LeftButton, Qt::NoModifier,
                          view.visualRect(view.model()->index(2, 0)).center());
        QCOMPARE(box.ListIndex(), 2);

        // The model's selection shows in the view.
        box.ListIndex(1);
        QTRY_COMPARE(view.currentIndex().row(), 1);
        QCOMPARE(box.ListIndex(), 1);
        box.Clear();
        QCOMPARE(view.selectionModel()->hasSelection(), false);
    }

    void anyBytesDisplay_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::newRow("UTF-8 Chinese") << QByteArray("发现病毒") << QStringLiteral("发现病毒");
        QTest::newRow("invalid UTF-8") << QByteArray(
                                              "a\xff"
                                              "b")
                                       << QStringLiteral("a\uFFFDb");
    }

    void anyBytesDisplay() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        ListBox box;
        box.AddItem(bytes.toStdString());
        ListBoxModel model(box);
        QCOMPARE(model.index(0, 0).data().toString(), shown);
    }

    void aModelGoneBeforeItsListBoxIsNoHarm() {
        ListBox box;
        { ListBoxModel model(box); }
        // The list box still tells its old follower, which must see that the model is gone (the
        // sanitizer build reports a use after free otherwise).
        box.AddItem("after");
        box.ListIndex(0);
        box.Clear();
        box.AddItem("again");
        QCoreApplication::processEvents();

        // A model made now starts from the list box as it is and follows it from there.
        ListBoxModel model(box);
        QCOMPARE(model.rowCount(), 1);
        QCOMPARE(model.index(0, 0).data().toString(), QStringLiteral("again"));
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        box.AddItem("more");
        QCoreApplication::processEvents();
        QCOMPARE(inserted.count(), 1);
        QCOMPARE(model.rowCount(), 2);
        box.Clear();
        QCOMPARE(reset.count(), 1);
        QCOMPARE(model.rowCount(), 0);
    }
};

QTEST_MAIN(ListBoxModelTest)
#include "tst_list_box_model.moc"
