// What the window tells of a run and keeps of it: status lines whose figures are never cut (at the
// window's width, in the font it uses), the folder a scan will cover, the Esc hint, the failures
// of the last run brought back from the hit list's menu and from a click on the summary, the
// run's record saved as text or CSV and read back against the command line's report, the save
// dialog's memory and its confirmation, paths copied once per page, and Qt's own dialogs in
// Chinese.
#include <QAbstractButton>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QLabel>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "UiTest.h"
#include "ui/views/Pages.h"
#include "ui/views/StatusLine.h"
#include "ui/views/Translations.h"

using namespace skorvane::test;
using skorvane::scan::ScanStats;
using skorvane::ui::views::ScanPage;
using skorvane::ui::views::StatusLine;
using skorvane::ui::views::VirusPage;

Q_DECLARE_METATYPE(ScanStats)

namespace {

// Every whole number in `text` ("0.5" is one).
QStringList numbersIn(const QString& text) {
    QStringList out;
    static const QRegularExpression number(QStringLiteral("[0-9]+(\\.[0-9])?"));
    for (auto it = number.globalMatch(text); it.hasNext();) out << it.next().captured();
    return out;
}

// Checks that `line` shows its text whole within its room, in its own font.
bool fitsWhole(StatusLine* line) {
    return QFontMetrics(line->font()).horizontalAdvance(line->text()) <= line->room();
}

// A CSV file's rows, each a list of its fields (quoted fields unquoted, quotes undoubled).
QList<QByteArrayList> csvRows(const QByteArray& data) {
    QList<QByteArrayList> out;
    QByteArrayList row;
    QByteArray field;
    bool quoted = false;
    for (qsizetype i = 0; i < data.size(); ++i) {
        const char c = data[i];
        if (quoted) {
            if (c == '"' && i + 1 < data.size() && data[i + 1] == '"') {
                field += '"';
                ++i;
            } else if (c == '"') {
                quoted = false;
            } else {
                field += c;
            }
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            row << field;
            field.clear();
        } else if (c == '\n') {
            row << field;
            field.clear();
            out << row;
            row.clear();
        } else {
            field += c;
        }
    }
    return out;
}

struct CommandLine {
    QByteArray out, err;
};

// What the command line reports for the same targets.
CommandLine commandLine(const QStringList& targets) {
    QProcess scan;
    scan.start(QStringLiteral(SKORVANE_SCAN_BIN), targets);
    scan.waitForFinished(60000);
    return {scan.readAllStandardOutput(), scan.readAllStandardError()};
}

}  // namespace

class WindowRecord : public WindowTest {
    Q_OBJECT

private:
    ScanPage* scanPage() { return window().findChild<ScanPage*>(); }
    VirusPage* virusPage() { return window().findChild<VirusPage*>(); }
    StatusLine* line(const char* name) { return control<StatusLine>(window(), name); }
    QPoint belowTheLines() {
        auto* hits = control<QListView>(window(), "LstVir");
        return QPoint(10, hits->viewport()->height() - 5);
    }

    // A page with two hits, a page with one, a link through a file (a page that cannot be read),
    // and a clean page.
    void treeWithAFailure() {
        tree().file("R/a.htm", "autotest format www.whg.test");
        tree().file("R/b,c.htm", "www.whg.test");
        tree().file("R/clean.htm", "<p>nothing</p>");
        tree().file("R/notes.txt", "moved");
        QVERIFY(QFile::link(QStringLiteral("notes.txt/old.htm"), tree().path("R/moved.htm")));
    }

    // Runs the window over R and a folder that is not there.
    void scanWithFailures() {
        treeWithAFailure();
        window().show();
        window().form().options.jobs = 2;
        window().scan({{toBytes(tree().path("R")), true}, {toBytes(tree().path("missing")), true}});
    }

    QString failureBox() {
        return "有 1 个文件夹、1 个网页无法读取：\n文件夹 " + tree().path("missing") +
               "：不存在（已被移走或删除）；此文件夹及其下的网页未扫描\n网页 " +
               tree().path("R/moved.htm") + "：路径中有一项不是文件夹";
    }

private slots:
    void initTestCase() { QVERIFY(skorvane::ui::views::installQtTranslations()); }

    void theSummaryKeepsEveryFigure_data() {
        QTest::addColumn<QString>("where");
        QTest::addColumn<ScanStats>("stats");
        QTest::addColumn<bool>("stopped");
        QTest::addColumn<double>("seconds");
        const ScanStats small{3, 7, 0, 4, 4, 2, 0};
        const ScanStats sixDigits{120000, 987654, 0, 876543, 765432, 654321, 0};
        const ScanStats eightDigits{1, 98765432, 0, 87654321, 76543210, 65432109, 0};
        const ScanStats clean{1, 999999, 0, 0, 0, 999999, 0};
        for (const char* name : {"scanStatus", "hitSummary"}) {
            const QString at = QStringLiteral(" (%1)").arg(name);
            QTest::newRow(qPrintable("small figures" + at)) << name << small << false << 0.5;
            QTest::newRow(qPrintable("six digits, an hour" + at))
                << name << sixDigits << false << 3600.0;
            QTest::newRow(qPrintable("six digits, stopped" + at))
                << name << sixDigits << true << 59.0;
            QTest::newRow(qPrintable("eight digits, a day" + at))
                << name << eightDigits << false << 86400.0;
            QTest::newRow(qPrintable("no hits, six digits" + at))
                << name << clean << true << 1234.5;
        }
    }

    // Fault: after a scan of "/" the summary read "发现病毒 882…2 个网页": its figures were cut.
    void theSummaryKeepsEveryFigure() {
        QFETCH(QString, where);
        QFETCH(ScanStats, stats);
        QFETCH(bool, stopped);
        QFETCH(double, seconds);
        const QStringList forms = MainWindow::summaryForms(stats, stopped, seconds);
        scanPage()->showSummary(forms, forms.front());
        virusPage()->showSummary(forms, forms.front());
        StatusLine* shown = line(qPrintable(where));
        QVERIFY2(fitsWhole(shown), qPrintable(shown->text()));
        QVERIFY2(forms.contains(shown->text()), qPrintable(shown->text()));
        QVERIFY(!shown->text().contains(QChar(0x2026)));
        // Every count is there whole; the time may give way.
        QStringList counts = {QString::number(stats.files), QString::number(stats.failures)};
        if (stats.hits)
            counts << QString::number(stats.hits) << QString::number(stats.filesWithHits);
        const QStringList numbers = numbersIn(shown->text());
        for (const QString& count : counts)
            QVERIFY2(numbers.contains(count), qPrintable(count + " in " + shown->text()));
        QCOMPARE(shown->toolTip(), forms.front());
    }

    void theProgressLineKeepsItsFiguresAndTheEscHint_data() {
        QTest::addColumn<int>("folders");
        QTest::addColumn<int>("pages");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<bool>("stopping");
        const QString deep = "/srv/www/" + QString(300, QLatin1Char('x')) + "/sub";
        QTest::newRow("short folder") << 3 << 12 << "/srv/www" << false;
        QTest::newRow("six digits, long folder") << 123456 << 987654 << deep << false;
        QTest::newRow("eight digits, long folder, stopping")
            << 12345678 << 98765432 << deep << true;
    }

    void theProgressLineKeepsItsFiguresAndTheEscHint() {
        QFETCH(int, folders);
        QFETCH(int, pages);
        QFETCH(QString, folder);
        QFETCH(bool, stopping);
        scanPage()->showProgress(folders, pages, folder, stopping);
        StatusLine* status = line("scanStatus");
        const QString text = status->text();
        QVERIFY2(fitsWhole(status), qPrintable(text));
        const QString hint =
            stopping ? QStringLiteral("（正在停止…）") : QStringLiteral("（Esc 停止）");
        QVERIFY2(text.endsWith(hint), qPrintable(text));
        // Both counts whole, in one of the two wordings, then the folder cut in its middle.
        static const QRegularExpression counted(
            QStringLiteral("^(?:已列出 (\\d+) 个文件夹，已扫描 (\\d+) 个网页|文件夹 (\\d+)，网页 "
                           "(\\d+))，正在读取 (.*)（"));
        const auto match = counted.match(text);
        QVERIFY2(match.hasMatch(), qPrintable(text));
        const bool longWording = !match.captured(1).isEmpty();
        QCOMPARE(match.captured(longWording ? 1 : 3), QString::number(folders));
        QCOMPARE(match.captured(longWording ? 2 : 4), QString::number(pages));
        const QString shown = match.captured(5);
        QVERIFY2(shown == folder ||
                     (shown.startsWith(QStringLiteral("/srv/")) && shown.contains(QChar(0x2026)) &&
                      shown.endsWith(QStringLiteral("/sub"))),
                 qPrintable(text));
        QCOMPARE(status->toolTip(), folder);
    }

    void aLongTargetFolderIsCutInItsMiddle() {
        const QString deep =
            tree().folder("web/" + QString(120, QLatin1Char('a')) + "/" + QString(120, 'b'));
        openOn(deep);
        StatusLine* status = line("scanStatus");
        QVERIFY(status->isVisible());
        QVERIFY2(fitsWhole(status), qPrintable(status->text()));
        QVERIFY2(status->text().startsWith("将扫描：" + tree().root().left(4)),
                 qPrintable(status->text()));
        QVERIFY2(status->text().contains(QChar(0x2026)), qPrintable(status->text()));
        QVERIFY2(status->text().endsWith(QStringLiteral("bbbb")), qPrintable(status->text()));
        QCOMPARE(status->toolTip(), "将扫描：" + deep);
        const QString tip = control(window(), "Cmd1")->toolTip();
        QVERIFY2(tip.startsWith(QStringLiteral("将扫描：/")) && tip.contains(QChar(0x2026)) &&
                     tip.endsWith(QStringLiteral("bbbb")),
                 qPrintable(tip));
    }

    // Fault: a user who clicked once on a sub-folder scanned its parent without knowing; and the
    // last run's summary stayed under a folder list that showed another folder.
    void theStatusLineAndTheButtonNameTheFolderToScan() {
        tree().folder("R/sub");
        tree().file("R/sub/a.htm", "www.whg.test");
        openOn(tree().path("R"));
        auto* start = control(window(), "Cmd1");
        StatusLine* status = line("scanStatus");
        QCOMPARE(status->text(), "将扫描：" + tree().path("R"));
        QCOMPARE(start->toolTip(), "将扫描：" + tree().path("R"));

        // Highlighted by one click, the sub-folder is not what a scan covers; opened, it is.
        auto* dirs = control<QListWidget>(window(), "Dir1");
        const auto found = dirs->findItems(QStringLiteral("sub"), Qt::MatchExactly);
        QCOMPARE(found.size(), 1);
        const QPoint at = dirs->visualItemRect(found.front()).center();
        QTest::mouseClick(dirs->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QCOMPARE(status->text(), "将扫描：" + tree().path("R"));
        QTest::mouseDClick(dirs->viewport(), Qt::LeftButton, Qt::NoModifier, at);
        QTRY_COMPARE(status->text(), "将扫描：" + tree().path("R/sub"));
        QCOMPARE(start->toolTip(), "将扫描：" + tree().path("R/sub"));

        QTest::mouseClick(start, Qt::LeftButton);
        const QString summary = line("hitSummary")->text();
        QVERIFY2(summary.startsWith(QStringLiteral("扫描完成：1 个网页")), qPrintable(summary));
        QCOMPARE(status->text(), summary);

        // Back to the parent: the scan page names it again; the hits keep their summary.
        clickTab(window(), 1);
        dirs->setFocus();
        QTest::keyClick(dirs, Qt::Key_Backspace);
        QTRY_COMPARE(status->text(), "将扫描：" + tree().path("R"));
        QCOMPARE(start->toolTip(), "将扫描：" + tree().path("R"));
        QVERIFY(!status->clickable());
        QCOMPARE(line("hitSummary")->text(), summary);
    }

    // Fault: the box of failures could not be opened again after OK, and an unreadable folder
    // looked like one more page among the rest.
    void theFailuresComeBackFromTheMenuAndTheSummary() {
        scanWithFailures();
        QCOMPARE(messages().size(), 1);
        QCOMPARE(messages()[0], failureBox());
        const QString details = messageDetails()[0];
        QVERIFY2(details.startsWith("文件夹 " + tree().path("missing")), qPrintable(details));
        QVERIFY2(details.contains(QStringLiteral("[ENOENT: ")), qPrintable(details));

        QVERIFY(chooseFromContextMenu(window(), 0, VirusPage::failuresText()));
        QCOMPARE(messages().size(), 2);
        StatusLine* summary = line("hitSummary");
        QVERIFY(summary->clickable());
        QCOMPARE(summary->cursor().shape(), Qt::PointingHandCursor);
        QVERIFY2(summary->toolTip().contains(QStringLiteral("单击查看无法读取的项目")),
                 qPrintable(summary->toolTip()));
        QTest::mouseClick(summary, Qt::LeftButton);
        QCOMPARE(messages().size(), 3);
        clickTab(window(), 1);
        QTest::mouseClick(line("scanStatus"), Qt::LeftButton);
        QCOMPARE(messages().size(), 4);
        for (int i = 1; i < 4; ++i) {
            QCOMPARE(messages()[i], messages()[0]);
            QCOMPARE(messageDetails()[i], details);
        }
        // Also below the last line, where nothing else of the menu applies.
        QVERIFY(chooseFromContextMenu(window(), -1, VirusPage::failuresText(), belowTheLines()));
        QCOMPARE(messages().size(), 5);

        // A run that read everything has nothing to show again.
        window().scan({{toBytes(tree().path("R/a.htm")), false}});
        QCOMPARE(messages().size(), 5);
        QVERIFY(!chooseFromContextMenu(window(), 0, VirusPage::failuresText()));
        QVERIFY(!summary->clickable());
        QTest::mouseClick(summary, Qt::LeftButton);
        QCOMPARE(messages().size(), 5);
    }

    void theRecordReadsBackAsTheCommandLineReports_data() {
        QTest::addColumn<bool>("csv");
        QTest::newRow("text") << false;
        QTest::newRow("CSV") << true;
    }

    // The saved record holds the hits, what was scanned, the summary and the failures; its hits
    // and failures are those of the command line's report on the same folders.
    void theRecordReadsBackAsTheCommandLineReports() {
        QFETCH(bool, csv);
        scanWithFailures();
        QTemporaryDir out;
        const QString file = out.filePath(csv ? "record.csv" : "record.txt");
        window().setSaveDialog([&](QWidget*, const QString&, QString* filter) {
            *filter = csv ? MainWindow::csvFilter() : MainWindow::textFilter();
            return file;
        });
        QVERIFY(chooseFromContextMenu(window(), 0, VirusPage::saveText()));
        QFile saved(file);
        QVERIFY(saved.open(QIODevice::ReadOnly));
        const QByteArray content = saved.readAll();

        const CommandLine cli = commandLine({tree().path("R"), tree().path("missing")});
        QByteArray hits;
        QByteArrayList scanned, failed;
        QByteArray summary;
        if (csv) {
            const QList<QByteArrayList> table = csvRows(content);
            QVERIFY(!table.isEmpty());
            QCOMPARE(table.front(), (QByteArrayList{"kind", "rule", "name", "path", "text"}));
            for (const QByteArrayList& row : table.mid(1)) {
                QCOMPARE(row.size(), 5);
                if (row[0] == "hit")
                    hits += "发现病毒 " + row[2] + " 在" + row[3] + "\n";
                else if (row[0] == "scanned")
                    scanned << row[3];
                else if (row[0] == "summary")
                    summary = row[4];
                else if (row[0] == "folder" || row[0] == "page")
                    failed << row[0] + " " + row[3] + "：" + row[4];
                else
                    QFAIL(row[0].constData());
            }
        } else {
            // The hits end at the first empty line; every line after it starts with "# ".
            const qsizetype end = content.indexOf("\n\n");
            QVERIFY(end >= 0);
            hits = content.left(end + 1);
            const QByteArrayList rest = content.mid(end + 2).split('\n');
            QCOMPARE(rest.back(), QByteArray());
            for (const QByteArray& entry : rest.mid(0, rest.size() - 1)) {
                QVERIFY2(entry.startsWith("# "), entry.constData());
                const QByteArray body = entry.mid(2);
                const QByteArray folder = "文件夹 ", page = "网页 ", target = "扫描的文件夹：";
                if (body.startsWith(target))
                    scanned << body.mid(target.size());
                else if (body.startsWith("扫描完成："))
                    summary = body;
                else if (body.startsWith(folder))
                    failed << "folder " + body.mid(folder.size());
                else if (body.startsWith(page))
                    failed << "page " + body.mid(page.size());
                else
                    QFAIL(body.constData());
            }
        }
        // The hits: byte for byte the command line's standard output.
        QCOMPARE(hits, cli.out);
        QCOMPARE(scanned, (QByteArrayList{toBytes(tree().path("R")).c_str(),
                                          toBytes(tree().path("missing")).c_str()}));
        const auto& form = window().form();
        QCOMPARE(QString::fromUtf8(summary),
                 MainWindow::summaryText(form.stats, form.stopped,
                                         std::chrono::duration<double>(form.elapsed).count()));
        const QString enoent = " [ENOENT: " + QString::fromLocal8Bit(std::strerror(ENOENT)) + "]",
                      enotdir =
                          " [ENOTDIR: " + QString::fromLocal8Bit(std::strerror(ENOTDIR)) + "]";
        QCOMPARE(failed,
                 (QByteArrayList{
                     ("folder " + tree().path("missing") +
                      "：不存在（已被移走或删除）；此文件夹及其下的网页未扫描" + enoent)
                         .toUtf8(),
                     ("page " + tree().path("R/moved.htm") + "：路径中有一项不是文件夹" + enotdir)
                         .toUtf8()}));
        // The same items failed on the command line, and its figures are the summary's.
        QByteArrayList cliFailed;
        for (const QByteArray& entry : cli.err.split('\n')) {
            const QByteArray prefix = "skorvane-scan: ";
            if (!entry.startsWith(prefix + "/")) continue;
            cliFailed << entry.mid(prefix.size(),
                                   entry.indexOf(": ", prefix.size()) - prefix.size());
        }
        std::sort(cliFailed.begin(), cliFailed.end());
        QCOMPARE(cliFailed, (QByteArrayList{toBytes(tree().path("R/moved.htm")).c_str(),
                                            toBytes(tree().path("missing")).c_str()}));
        const QRegularExpression figures(
            QStringLiteral("(\\d+) files scanned \\(.*\\), (\\d+) hits in (\\d+) files, (\\d+) "
                           "failures"));
        const auto match = figures.match(QString::fromUtf8(cli.err));
        QVERIFY2(match.hasMatch(), cli.err.constData());
        QCOMPARE(
            QString::fromUtf8(summary).section(QStringLiteral("，用时"), 0, 0),
            QStringLiteral("扫描完成：%1 个网页，发现病毒 %2 处（%3 个网页），%4 项无法读取")
                .arg(match.captured(1), match.captured(2), match.captured(3), match.captured(4)));
    }

    void theSaveDialogRemembersItsFolderAndTheSaveIsConfirmed() {
        treeWithAFailure();
        openOn(tree().path("R"));
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        const QString summary = line("hitSummary")->text();
        QTemporaryDir out;
        QDir().mkpath(out.filePath("kept"));
        QStringList proposed, filters;
        QString answer = out.filePath("kept/hits.csv");
        window().setSaveDialog([&](QWidget*, const QString& path, QString* filter) {
            proposed << path;
            filters << *filter;
            *filter = MainWindow::csvFilter();
            return answer;
        });
        for (const char* name : {"scanStatus", "hitSummary"}) line(name)->noticeTime = 0;
        QVERIFY(chooseFromContextMenu(window(), 0, VirusPage::saveText()));
        // The status lines say what was saved where, for a moment.
        const QString saved = "已保存 3 条结果到 " + out.filePath("kept/hits.csv");
        QCOMPARE(line("hitSummary")->text(), saved);
        QCOMPARE(line("scanStatus")->text(), saved);
        QTRY_COMPARE(line("hitSummary")->text(), summary);
        QTRY_COMPARE(line("scanStatus")->text(), summary);

        answer.clear();  // the second time the user cancels
        QVERIFY(chooseFromContextMenu(window(), 0, VirusPage::saveText()));
        QCOMPARE(proposed, (QStringList{QDir::home().filePath("扫描结果.txt"),
                                        out.filePath("kept/扫描结果.csv")}));
        QCOMPARE(filters, (QStringList{MainWindow::textFilter(), MainWindow::csvFilter()}));
        QCOMPARE(line("hitSummary")->text(), summary);
        QVERIFY(messages().size() == 1);  // the failure box of the run, nothing since
    }

    // Fault: 复制路径 gave a page's path once per hit.
    void copyPathGivesEachPageOnceInListOrder() {
        treeWithAFailure();
        openOn(tree().path("R"));
        QTest::mouseClick(control(window(), "Cmd1"), Qt::LeftButton);
        QCOMPARE(rows(window(), "LstPath"),
                 (QStringList{tree().path("R/a.htm"), tree().path("R/a.htm"),
                              tree().path("R/b,c.htm")}));
        auto* hits = control<QListView>(window(), "LstVir");
        const auto at = [&](int row) {
            return hits->visualRect(hits->model()->index(row, 0)).center();
        };
        QTest::mouseClick(hits->viewport(), Qt::LeftButton, Qt::NoModifier, at(2));
        QTest::mouseClick(hits->viewport(), Qt::LeftButton, Qt::ControlModifier, at(1));
        QTest::mouseClick(hits->viewport(), Qt::LeftButton, Qt::ControlModifier, at(0));
        QGuiApplication::clipboard()->clear();
        QVERIFY(chooseFromContextMenu(window(), 1, VirusPage::copyPathText()));
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 tree().path("R/a.htm") + "\n" + tree().path("R/b,c.htm"));
    }

    // Fault: the save dialog (Look in, File name, Save, Cancel) and the message boxes (OK, Show
    // Details...) were in English inside the Chinese window.
    void theStandardDialogsSpeakChinese() {
        window().show();
        auto box = MainWindow::messageBox(&window(), QStringLiteral("x"), QStringLiteral("y"));
        QStringList buttons;
        for (QAbstractButton* button : box->buttons()) buttons << button->text();
        buttons.sort();
        QCOMPARE(buttons, (QStringList{QStringLiteral("显示详情..."), QStringLiteral("确定")}));

        auto dialog = MainWindow::saveFileDialog(&window(), tree().path("扫描结果.txt"),
                                                 MainWindow::textFilter());
        dialog->show();
        QStringList texts;
        for (QAbstractButton* button : dialog->findChild<QDialogButtonBox*>()->buttons())
            texts << button->text();
        for (QLabel* label : dialog->findChildren<QLabel*>())
            if (label->isVisible()) texts << label->text();
        texts.sort();
        QCOMPARE(texts, (QStringList{QStringLiteral("保存(&S)"), QStringLiteral("取消"),
                                     QStringLiteral("文件名称(&N)："), QStringLiteral("文件类型："),
                                     QStringLiteral("查找范围：")}));
        QCOMPARE(dialog->iconProvider()->type(QFileInfo(tree().root())), QStringLiteral("文件夹"));
        QCOMPARE(dialog->selectedNameFilter(), MainWindow::textFilter());
        dialog->close();
    }
};

QTEST_MAIN(WindowRecord)
#include "tst_window_record.moc"
