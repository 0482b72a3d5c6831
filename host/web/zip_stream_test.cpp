#include "host/web/zip_stream.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>

#include "host/testing/pty_session.h"

namespace doorhost::testing {
namespace {
namespace fs = std::filesystem;

class ZipStreamTest : public ::testing::Test {
  protected:
    ZipEntry entry(const std::string& name, const std::string& bytes) {
        fs::path path = temp.path() / ("src-" + std::to_string(++made));
        std::ofstream(path, std::ios::binary) << bytes;
        std::string why;
        std::optional<OutgoingFile> file = IdentifyOutgoing(path, name, why);
        EXPECT_TRUE(file) << why;
        return {name, *file, 1700000000};
    }
    // All of it, read `chunk` bytes at a time.
    std::string readAll(ZipStream& zip, std::size_t chunk, std::string& why) {
        std::string out;
        std::vector<char> buffer(chunk);
        for (ssize_t n; (n = zip.read(buffer.data(), chunk, why)) != 0;) {
            if (n < 0)
                return out;
            out.append(buffer.data(), static_cast<std::size_t>(n));
        }
        return out;
    }
    TempDir temp;
    int made = 0;
};

TEST_F(ZipStreamTest, UnzipFindsEveryFileWhateverTheReadsSize) {
    std::string binary;
    for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 7919) >> 3);
    for (std::size_t chunk : {1, 7, 4096, 1 << 20}) {
        SCOPED_TRACE(chunk);
        std::string why;
        std::unique_ptr<ZipStream> zip =
            ZipStream::Make({entry("A.TXT", "first\r\n"), entry("EMPTY.DAT", ""),
                             entry("B.BIN", binary), entry("Ünïcode.txt", "utf-8 name")},
                            why);
        ASSERT_NE(zip, nullptr) << why;
        std::string bytes = readAll(*zip, chunk, why);
        EXPECT_EQ(bytes.size(), zip->size()) << why;
        fs::path archive = temp.path() / "out.zip", out = temp.path() / "out";
        fs::remove_all(out);
        std::ofstream(archive, std::ios::binary) << bytes;
        ASSERT_EQ(
            std::system(("unzip -qq '" + archive.string() + "' -d '" + out.string() + "'").c_str()),
            0);
        EXPECT_EQ(ReadFile(out / "A.TXT"), "first\r\n");
        EXPECT_TRUE(fs::exists(out / "EMPTY.DAT"));
        EXPECT_EQ(ReadFile(out / "B.BIN"), binary);
        EXPECT_EQ(ReadFile(out / "Ünïcode.txt"), "utf-8 name");
    }
}

TEST_F(ZipStreamTest, AFileThatChangedCutsTheStream) {
    ZipEntry shrinks = entry("SHRINKS.TXT", std::string(5000, 's'));
    ZipEntry replaced = entry("REPLACED.TXT", "old");
    std::string why;
    std::unique_ptr<ZipStream> zip = ZipStream::Make({shrinks, replaced}, why);
    ASSERT_NE(zip, nullptr);
    fs::resize_file(shrinks.file.path, 100);
    std::string bytes = readAll(*zip, 4096, why);
    EXPECT_EQ(why, "SHRINKS.TXT: shorter than when the link was made");
    EXPECT_LT(bytes.size(), zip->size());

    zip = ZipStream::Make({replaced}, why);
    // Made while the old one is there, so it is another inode.
    std::ofstream(temp.path() / "new") << "new";
    fs::rename(temp.path() / "new", replaced.file.path);
    why.clear();
    readAll(*zip, 4096, why);
    EXPECT_NE(why, "") << "another file under the same name is not sent";
}

}  // namespace
}  // namespace doorhost::testing
