/*
 * Checks how AppModel fills its queue from dropped paths and from the open panel. This covers
 * natural order, hidden entries, packages, unsupported files, duplicates, odd names and folders
 * that cannot be read, as well as each entry's recorded fields, removal and totals. It also covers
 * LocalFile's mapping between paths, URLs and display names, and FolderWalk's natural sort. The
 * fixture's file() writes a file under a temporary folder, creating its parents first. The last
 * test drives a real file panel through a timer that waits for the modal panel, types names into
 * it and accepts it.
 */
#include "AppTestSupport.h"
#include "app/FolderWalk.h"
#include "app/LocalFile.h"
#include "support/Unprivileged.h"

#include <QSignalSpy>
#include <sys/resource.h>
#include <unistd.h>

namespace vellora::test {
namespace {

namespace fs = std::filesystem;
using Case = QueueItem::Status::Case;

class QueueTest : public AppTest {
protected:
    QueueTest() : model(servicesConverting(nullptr)) {}

    // Returns the full path of the new file; by default the file holds the single byte "x".
    fs::path file(const fs::path& relative, std::string_view bytes = "x") {
        const fs::path path = dir.path() / relative;
        fs::create_directories(path.parent_path());
        writeFile(path, bytes);
        return path;
    }

    TempDir dir;
    AppModel model;
};

// Names compare naturally, so a2 precedes a10. Folder x's contents sit where the name x falls,
// between w.pdf and y.pdf, not after all the files.
TEST_F(QueueTest, FolderIsAddedInFileManagerOrder) {
    const fs::path folder = dir.path() / "drop";
    file("drop/b.pdf");
    file("drop/a10.pdf");
    file("drop/a2.pdf");
    file("drop/y.pdf");
    file("drop/x/a.pdf");
    file("drop/w.pdf");
    model.add({folder});
    EXPECT_EQ(urlsOf(model),
              (std::vector<fs::path>{folder / "a2.pdf", folder / "a10.pdf", folder / "b.pdf",
                                     folder / "w.pdf", folder / "x/a.pdf", folder / "y.pdf"}));
}

// The walk skips hidden files, and hidden folders with everything in them. A hidden file named
// directly is still queued, which makes two entries.
TEST_F(QueueTest, HiddenEntriesInFoldersAreNeverSeen) {
    const fs::path folder = dir.path() / "drop";
    file("drop/.notes.pdf");
    file("drop/.hidden/inside.pdf");
    file("drop/seen.pdf");
    model.add({folder});
    EXPECT_EQ(urlsOf(model), std::vector<fs::path>{folder / "seen.pdf"});

    model.add({folder / ".notes.pdf"});
    EXPECT_EQ(model.items().size(), 2u);
}

// The Deck.key folder becomes one keynote entry; its size, 2, is the sum of the two one-byte files
// inside it.
TEST_F(QueueTest, PackagesAreOneEntry) {
    file("drop/Deck.key/Index.zip");
    file("drop/Deck.key/Data/image.png");
    model.add({dir.path() / "drop"});
    ASSERT_EQ(model.items().size(), 1u);
    EXPECT_EQ(model.items()[0]->url(), dir.path() / "drop/Deck.key");
    EXPECT_EQ(model.items()[0]->kind(), SourceKind::keynote);
    EXPECT_EQ(model.items()[0]->bytes(), 2);
    EXPECT_TRUE(FolderWalk::isPackage(dir.path() / "drop/Deck.key"));
}

// Unsupported files found inside a folder raise no notice. Named directly, one.xyz, two.exe and
// three (no extension) count as three while ok.txt is queued, and the notice signal fires once.
TEST_F(QueueTest, UnsupportedFilesAreCountedOnlyWhenNamed) {
    file("drop/readme.xyz");
    file("drop/a.pdf");
    model.add({dir.path() / "drop"});
    EXPECT_FALSE(model.notice());

    QSignalSpy notice(&model, &AppModel::noticeChanged);
    model.add({file("one.xyz"), file("two.exe"), file("ok.txt"), file("three")});
    ASSERT_TRUE(model.notice());
    EXPECT_EQ(model.notice()->toStdString(), T("%@ unsupported were skipped.", filesPhrase(3)));
    EXPECT_EQ(notice.count(), 1);

    model.add({file("later.png")});
    // The queue now holds a.pdf, ok.txt and later.png.
    ASSERT_TRUE(model.notice()); // an add without unsupported files leaves it
    EXPECT_EQ(model.items().size(), 3u);
}

TEST_F(QueueTest, NoDuplicates) {
    const fs::path a = file("a.pdf");
    QSignalSpy items(&model, &AppModel::itemsChanged);
    // The second add repeats a.pdf and names the folder that holds only a.pdf. It adds nothing, so
    // itemsChanged fires just once.
    model.add({a, a});
    model.add({a, dir.path()});
    EXPECT_EQ(urlsOf(model), std::vector<fs::path>{a});
    EXPECT_EQ(items.count(), 1);
}

TEST_F(QueueTest, EntriesKnowKindAndSize) {
    // The upper-case extension still gives powerpoint and 5 bytes from "12345"; gone.pdf does not
    // exist, yet it is queued with size 0.
    model.add({file("deck.PPTX", "12345"), dir.path() / "gone.pdf"});
    ASSERT_EQ(model.items().size(), 2u);
    const QueueItem& deck = *model.items()[0];
    EXPECT_EQ(deck.kind(), SourceKind::powerpoint);
    EXPECT_EQ(deck.bytes(), 5);
    EXPECT_TRUE(deck.status().is(Case::ready));
    EXPECT_FALSE(deck.result());
    EXPECT_FALSE(deck.duration());
    EXPECT_NE(deck.id(), model.items()[1]->id());
    EXPECT_EQ(model.items()[1]->bytes(), 0); // vanished before it was added
}

// The loop link points at its own folder, and the walk must not recurse through it forever.
// self.pdf links to itself and is reached both by the walk and by name, yet it is queued once. The
// other name holds the byte 0xE9, which is not valid UTF-8.
TEST_F(QueueTest, OddFoldersAndNames) {
    const fs::path folder = dir.path() / "drop";
    file("drop/real.pdf");
    fs::create_directory_symlink(folder, folder / "loop");
    fs::create_symlink(folder / "self.pdf", folder / "self.pdf"); // a link to itself
    const std::string latin1 = std::string("caf") + char(0xE9) + ".pdf";
    file(fs::path("drop") / latin1);
    model.add({folder, folder / "self.pdf"});
    const std::vector<fs::path> urls = urlsOf(model);
    EXPECT_EQ(std::count(urls.begin(), urls.end(), folder / latin1), 1);
    EXPECT_EQ(std::count(urls.begin(), urls.end(), folder / "real.pdf"), 1);
    EXPECT_EQ(std::count(urls.begin(), urls.end(), folder / "self.pdf"), 1);
    EXPECT_EQ(urls.size(), 3u);
}

TEST_F(QueueTest, UnreadableSubfolderIsPassedOver) {
    file("drop/locked/inner.pdf");
    file("drop/open.pdf");
    file("drop/more/later.pdf");
    handOver(dir.path());
    // The walk runs through runUnprivileged while the locked folder has no permissions. Access is
    // given back before the check, so the temporary tree can be removed whatever the outcome.
    fs::permissions(dir.path() / "drop/locked", fs::perms::none);
    const std::string added = runUnprivileged([&] {
        model.add({dir.path() / "drop"});
        std::string names;
        for (const fs::path& url : urlsOf(model)) {
            names += url.lexically_relative(dir.path()).string() + "\n";
        }
        return names;
    });
    fs::permissions(dir.path() / "drop/locked", fs::perms::owner_all);
    // Only the readable files remain, in natural order: more before open.
    EXPECT_EQ(added, "drop/more/later.pdf\ndrop/open.pdf\n");
}

// A subfolder that fails to open for another reason than its permissions (here: no file
// descriptor left) costs only its own entries; the walk goes on with the rest.
TEST_F(QueueTest, AFolderThatFailsOtherwiseIsPassedOverToo) {
    // A chain of 40 nested folders named d under drop/deep, with bottom.pdf at its end.
    fs::path deep = "drop/deep";
    for (int i = 0; i < 40; ++i) {
        deep /= "d";
    }
    file(deep / "bottom.pdf");
    file("drop/a/f.pdf");
    file("drop/z/f.pdf");
    file("drop/top.pdf");
    const std::string found = runInChild(
        [] {
            // Counts this process's open descriptors from /proc/self/fd, then sets both the soft
            // and the hard limit six above that count. The lambda reports whether setrlimit
            // succeeded.
            const auto open = static_cast<rlim_t>(
                std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
            const rlimit few{open + 6, open + 6};
            return ::setrlimit(RLIMIT_NOFILE, &few) == 0;
        },
        [&] {
            std::string names;
            for (const fs::path& path : FolderWalk::expand(dir.path() / "drop")) {
                names += path.filename().string() + " ";
            }
            return names;
        });
    // Expected: a/f.pdf, the deep bottom.pdf, top.pdf, then z/f.pdf, following the natural order
    // of the entries under drop.
    EXPECT_EQ(found, "f.pdf bottom.pdf top.pdf f.pdf ");
}

TEST_F(QueueTest, RemoveAndCounts) {
    model.add({file("a.pdf"), file("b.pdf"), file("c.pdf"), file("d.pdf"), file("e.pdf")});
    const auto items = model.items();
    items[0]->setStatus(QueueItem::Status::done());
    items[0]->setResult(resultFor("/out/a.pdf", 100, 40));
    items[1]->setStatus(QueueItem::Status::failed("no"));
    items[2]->setStatus(QueueItem::Status::skipped());
    items[3]->setStatus(QueueItem::Status::running("…"));
    items[4]->setResult(resultFor("/out/e.pdf", 10, 5)); // a result whatever the status

    // Totals add up only entries with a result, whatever their status. Inputs are 100 + 10 = 110,
    // outputs 40 + 5 = 45, and the count is 2.
    EXPECT_EQ(model.finishedCount(), 2);
    const AppModel::Totals totals = model.totals();
    EXPECT_EQ(totals.input, 110);
    EXPECT_EQ(totals.output, 45);
    EXPECT_EQ(totals.count, 2);

    // Removing the running entry does nothing, so all five entries stay.
    model.remove(items[3]->id()); // being converted
    EXPECT_EQ(model.items().size(), 5u);
    model.removeFinished();
    // removeFinished drops only the done entry; the failed, skipped, running and ready entries
    // keep their order.
    EXPECT_EQ(model.items(), (std::vector<QueueItemRef>{items[1], items[2], items[3], items[4]}));
    model.remove(items[2]->id());
    EXPECT_EQ(model.items(), (std::vector<QueueItemRef>{items[1], items[3], items[4]}));
    model.removeAll();
    EXPECT_TRUE(model.items().empty());
}

// A dropped name that is not UTF-8 reaches the queue byte for byte and is shown with a
// replacement character; "Open Export" names the same bytes.
TEST(LocalFile, NamesThatAreNotUTF8KeepTheirBytes) {
    const fs::path path = std::string("/tmp/caf") + char(0xE9) + ".pdf";
    EXPECT_EQ(LocalFile::fromUrl(QUrl::fromEncoded("file:///tmp/caf%E9.pdf")), path);
    EXPECT_EQ(LocalFile::fromUrl(LocalFile::toUrl(path)), path);
    EXPECT_EQ(LocalFile::toUrl(path).toEncoded(), QByteArray("file:///tmp/caf%E9.pdf"));
    EXPECT_EQ(LocalFile::toName(path), QStringLiteral("/tmp/caf\uFFFD.pdf"));
    EXPECT_EQ(LocalFile::fromName(QStringLiteral("/tmp/\u00E9 2.pdf")),
              fs::path("/tmp/\u00E9 2.pdf"));
    EXPECT_EQ(LocalFile::fromUrl(QUrl(QStringLiteral("https://example.com/a.pdf"))), fs::path());
}

// Case is ignored and numbers compare by value, so file2 precedes File10. a/z.pdf comes first
// because folder a sorts before b.pdf.
TEST(FolderWalk, NaturalOrderIsStable) {
    std::vector<fs::path> paths{"/d/File10.pdf", "/d/file2.pdf", "/d/a/z.pdf", "/d/b.pdf"};
    FolderWalk::sortNaturally(paths);
    EXPECT_EQ(paths,
              (std::vector<fs::path>{"/d/a/z.pdf", "/d/b.pdf", "/d/file2.pdf", "/d/File10.pdf"}));
}

} // namespace
} // namespace vellora::test

#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QTimer>

namespace vellora::test {
namespace {

// Picks the given names, relative to the folder, in the next modal file panel.
void pickInPanel(const std::filesystem::path& folder, const QString& names) {
    // Runs 50 ms later inside whatever event loop is active then. Until a modal file panel is up,
    // it schedules itself again, with no limit on the tries.
    QTimer::singleShot(50, [folder, names] {
        auto* panel = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!panel) {
            pickInPanel(folder, names); // not shown yet
            return;
        }
        panel->setDirectory(QString::fromStdString(folder.string()));
        auto* typed = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(typed, nullptr);
        // Several names are typed as quoted strings separated by a space.
        typed->setText(names); // as the user types them
        // accept is invoked by name as a slot, so the panel closes as if the user had confirmed.
        QMetaObject::invokeMethod(panel, "accept");
    });
}

TEST_F(QueueTest, OpenPanelAddsFilesAndFolders) {
    file("pick/one.pdf");
    file("pick/Folder/two.docx");
    file("pick/Folder/three.png");
    // Scheduled before presentOpenPanel opens the modal panel, so the timer fires while the panel
    // waits for input.
    pickInPanel(dir / "pick", QStringLiteral("\"one.pdf\" \"Folder\""));
    model.presentOpenPanel();
    // The picked folder is expanded in natural order, which puts three.png before two.docx.
    EXPECT_EQ(urlsOf(model),
              (std::vector<fs::path>{dir / "pick/one.pdf", dir / "pick/Folder/three.png",
                                     dir / "pick/Folder/two.docx"}));

    file("pick/four.txt");
    pickInPanel(dir / "pick", QStringLiteral("four.txt"));
    model.presentOpenPanel();
    // The second pick is appended after the earlier entries.
    EXPECT_EQ(urlsOf(model).back(), dir / "pick/four.txt");
}

} // namespace
} // namespace vellora::test
