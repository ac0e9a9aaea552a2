// Only files are sources: a device or a FIFO under a document's name is counted as unsupported,
// named directly or met in a folder, and never queued.
#include "AppTestSupport.h"
#include "model/Texts.h"

#include <sys/stat.h>

namespace vellora::test {
namespace {

namespace fs = std::filesystem;

class SourceIntakeTest : public AppTest {
protected:
    SourceIntakeTest() : model(servicesConverting(nullptr)) {}

    TempDir dir;
    AppModel model;
};

TEST_F(SourceIntakeTest, DevicesAndFIFOsAreSkippedWithTheNotice) {
    fs::create_directories(dir / "drop");
    writeFile(dir / "drop/Deck.pdf", "x");
    fs::create_symlink("/dev/zero", dir / "drop/Zero.txt");
    ASSERT_EQ(::mkfifo((dir / "drop/Pipe.pdf").c_str(), 0600), 0);
    ASSERT_EQ(::mkfifo((dir / "Named.txt").c_str(), 0600), 0);
    model.add({dir / "drop", dir / "Named.txt"});
    EXPECT_EQ(urlsOf(model), std::vector<fs::path>{dir / "drop/Deck.pdf"});
    ASSERT_TRUE(model.notice());
    EXPECT_EQ(model.notice()->toStdString(), T("%@ unsupported were skipped.", filesPhrase(3)));
}

} // namespace
} // namespace vellora::test
