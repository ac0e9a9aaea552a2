// Runs over the queue with the real converter, started from the window's Export button.
#ifdef VELLORA_REAL_SERVICES
#include "AppTestSupport.h"
#include "app/MainWindow.h"
#include "support/HandWrittenPDF.h"

#include <QAbstractButton>
#include <QImage>
#include <QTest>

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
using Case = QueueItem::Status::Case;

// Builds a one-page PDF from hand-written objects: a catalog, a page tree with one kid, a 200 by
// 200 page, and a content stream that fills a square, so the real converter gets a valid file.
std::string onePagePDF() {
    return pdfFile({"<< /Type /Catalog /Pages 2 0 R >>",
                    "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>",
                    pdfStream("", "0 0 1 rg 20 20 100 100 re f")});
}

TEST_F(AppTest, RealConversionsFromTheExportButton) {
    TempDir dir;
    writeFile(dir / "notes.txt", "Hello\nworld\n");
    writeFile(dir / "page.pdf", onePagePDF());
    QImage picture(120, 80, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(QString::fromStdString((dir / "photo.png").string())));
    writeFile(dir / "broken.pdf", "not a pdf");
    writeFile(dir / "vanishing.txt", "soon gone");

    AppServices services = defaultServices();
    services.processorCount = 4;
    AppModel model(services);
    model.updateSettings([](ExportSettings& s) { s.revealWhenDone = false; });
    model.add({dir.path()});
    ASSERT_EQ(model.items().size(), 5u);
    // Removing the file only after add() leaves the queue with an entry whose source is gone when
    // the run reaches it.
    fs::remove(dir / "vanishing.txt");

    MainWindow window(model);
    window.show();
    auto* exportButton = window.findChild<QAbstractButton*>(QStringLiteral("export"));
    ASSERT_NE(exportButton, nullptr);
    // The run must already be under way when the click returns, which the next assertion checks
    // before any waiting.
    QTest::mouseClick(exportButton, Qt::LeftButton);
    ASSERT_TRUE(model.isRunning());
    // The bound is generous because these are real conversions.
    ASSERT_TRUE(waitUntil([&] { return !model.isRunning(); }, std::chrono::seconds(120)));

    for (const QueueItemRef& item : model.items()) {
        const bool broken =
            item->url().filename() == "broken.pdf" || item->url().filename() == "vanishing.txt";
        EXPECT_TRUE(item->status().is(broken ? Case::failed : Case::done))
            << item->url() << " " << item->status().text().toStdString();
        if (broken) {
            EXPECT_FALSE(item->status().text().isEmpty());
            continue;
        }
        ASSERT_TRUE(item->result()) << item->url();
        ASSERT_EQ(item->result()->outputs.size(), 1u);
        EXPECT_TRUE(fs::exists(item->result()->outputs[0]));
        // Each output is expected in the temporary folder beside its source, and nowhere else.
        EXPECT_EQ(item->result()->outputs[0].parent_path(), dir.path());
        EXPECT_GT(item->result()->outputBytes, 0);
        EXPECT_TRUE(item->duration());
    }
    // finishedCount includes the two failures, so it is 5, while totals().count covers only the
    // three successful outputs.
    EXPECT_EQ(model.finishedCount(), 5);
    EXPECT_EQ(model.totals().count, 3);
}

} // namespace
} // namespace vellora::test
#endif
