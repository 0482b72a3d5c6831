#include "module/app/request.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "module/app/main.h"
#include "module/terminal/static_objects.h"
#include "platform/test_file_system.h"
#include "tests/case_name.h"
#include "tests/door_screens.h"
#include "tests/test_host.h"

namespace {
namespace fs = std::filesystem;
using testhost::TestHost;

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

void WriteAll(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A system directory, the test host and the menu's record, as main leaves them for U.
class RequestTest : public testing::Test {
  protected:
    void SetUp() override {
        // Parameterised tests have a "/" in their names.
        system = fs::temp_directory_path() /
                 testhost::CaseName("filereq-request-" + std::to_string(::getpid()) + "-" +
                                    testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(system);
        fs::create_directories(system);
        host.setSystemPath(system.string() + "/");
        files = new (HostMalloc(sizeof(MenuFiles))) MenuFiles();
        TheMenuFiles = files;
        StartKeyInput();
        StartAnsi();
    }
    void TearDown() override {
        StopAnsi();
        StopKeyInput();
        files->~MenuFiles();
        HostFree(files);
        TheMenuFiles = nullptr;
        EXPECT_EQ(host.blocks(), 0u);
        fs::remove_all(system);
    }

    // Filters `request` as the received file FileReq.001 and returns the request list's bytes.
    std::string Filter(const std::string& request) {
        WriteAll(received(), request);
        host.type("\r");
        FilterRequestFile(received().c_str());
        return ReadAll(list());
    }

    fs::path received() const { return system / "FileReq.001"; }
    fs::path list() const { return system / "reqlist.001"; }

    TestHost host;
    fs::path system;
    MenuFiles* files = nullptr;
};

struct LineCase {
    const char* title;
    std::string line;
    bool copied;
    FILEREQ_PRINTS_AS_TITLE(LineCase)
};

class RequestLine : public RequestTest, public testing::WithParamInterface<LineCase> {};

TEST_P(RequestLine, IsCopiedOrRefused) {
    const LineCase& c = GetParam();
    std::string expected;
    if (c.copied) {
        for (char ch : c.line)
            if (ch != '\r')
                expected += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
    }
    EXPECT_EQ(testhost::Escape(Filter(c.line)), testhost::Escape(expected));
    EXPECT_EQ(host.output.find("Not allowed") != std::string::npos, !c.copied);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RequestLine,
    testing::Values(
        LineCase{"area line", "[AREA 1]\n", true},
        LineCase{"area line with backslash and colon", "[C:\\AREA]\n", true},
        LineCase{"plain name", "NOTES.TXT\n", true}, LineCase{"seven letters", "SEVENLT\n", true},
        LineCase{"fifteen letters", "ABCDEFGHIJKLMNO\n", true}, LineCase{"empty line", "\n", true},
        LineCase{"longest name", std::string(255, 'N') + "\n", true},
        LineCase{"name too long", std::string(256, 'N') + "\n", false},
        LineCase{"drive and directory", "C:\\CONFIG.SYS\n", false},
        LineCase{"parent directory", "..\\NOTES.TXT\n", false},
        LineCase{"slash parent", "../x\n", false}, LineCase{"absolute", "/etc/passwd\n", false},
        LineCase{"drive", "C:x\n", false}, LineCase{"backslash", "a\\b\n", false},
        LineCase{"carriage returns dropped", "A.TXT\r\n", true}),
    testhost::ByTitle());

TEST_F(RequestTest, RefusedLinesAreShownAfterOneTitleBox) {
    EXPECT_EQ(Filter("[AREA 1]\nC:\\CONFIG.SYS\n..\\NOTES.TXT\n"), "[AREA 1]\r\n");
    EXPECT_EQ(host.screenText(), testhost::TitleBoxScreen +
                                     "   Not allowed: C:\\CONFIG.SYS\n"
                                     "\n"
                                     "   Not allowed: ..\\NOTES.TXT\n"
                                     "\n"
                                     "\n"
                                     "\n"
                                     "\n"
                                     "                          Press [ENTER]  to continue.\n");
    EXPECT_EQ(host.output.find('\f'), host.output.rfind('\f'));
    EXPECT_EQ(host.keysLeft(), 0u);
    EXPECT_EQ(std::string(files->requestList.text), list().string());
    EXPECT_FALSE(fs::exists(received()));
}

TEST_F(RequestTest, AllRefusedLeavesAnEmptyListThatIsStillKept) {
    EXPECT_EQ(Filter("C:\\A\n/b\n"), "");
    EXPECT_TRUE(fs::exists(list()));
    EXPECT_EQ(std::string(files->requestList.text), list().string());
    EXPECT_FALSE(fs::exists(received()));
}

TEST_F(RequestTest, LastLineWithoutLineFeedIsWrittenWithoutOne) {
    EXPECT_EQ(Filter("A.TXT\nB.TXT"), "A.TXT\r\nB.TXT");
    EXPECT_TRUE(host.output.empty());
    EXPECT_EQ(host.keysLeft(), 1u);  // nothing refused: no Enter prompt
}

TEST_F(RequestTest, OverLongLineIsRefusedWholeAndTheNextStillHandled) {
    // Past the String limit, and a line within it but longer than any name: each is shown cut.
    EXPECT_EQ(Filter(std::string(40000, 'x') + "\nGOOD.TXT\n" + std::string(20000, 'y') + "\n"),
              "GOOD.TXT\r\n");
    EXPECT_NE(host.output.find("Not allowed: \x06" + std::string(70, 'x') + "...\n"),
              std::string::npos);
    EXPECT_NE(host.output.find("Not allowed: \x06" + std::string(70, 'y') + "...\n"),
              std::string::npos);
    EXPECT_EQ(host.output.find(std::string(71, 'x')), std::string::npos);
    EXPECT_EQ(host.output.find(std::string(71, 'y')), std::string::npos);
}

TEST_F(RequestTest, AReadErrorEndsTheFilterAndNothingIsSent) {
    std::string request;
    for (int i = 0; i < 200; ++i) request += "FILE" + std::to_string(i) + ".ZIP\n";
    WriteAll(received(), request);
    files->requestList = list().c_str();
    platform::testing::TestFileSystem disk;
    disk.readsBeforeError = 1;  // the first buffer of the request, then EIO
    host.type("\r");
    FilterRequestFile(received().c_str());
    EXPECT_FALSE(fs::exists(list()));
    EXPECT_EQ(files->requestList.length(), 0u);
    EXPECT_NE(host.output.find("could not be read or stored completely"), std::string::npos);
    EXPECT_EQ(host.keysLeft(), 0u);
}

TEST_F(RequestTest, AListTheDiskCouldNotHoldIsNotSent) {
    WriteAll(received(), "FIRST.ZIP\nSECOND.ZIP\n");
    platform::testing::TestFileSystem disk;
    disk.spaceLeft = 5;
    host.type("\r");
    FilterRequestFile(received().c_str());
    EXPECT_FALSE(fs::exists(list()));
    EXPECT_EQ(files->requestList.length(), 0u);
    EXPECT_FALSE(fs::exists(received()));
    EXPECT_NE(host.output.find("\x01   Your request could not be read or stored completely.\n"
                               "   Please upload it again.\n"),
              std::string::npos);
    EXPECT_EQ(host.keysLeft(), 0u);
}

TEST_F(RequestTest, NothingHappensWhenTheReceivedFileIsMissing) {
    files->requestList = "previous";
    FilterRequestFile((system / "missing").c_str());
    EXPECT_STREQ(files->requestList.text, "previous");
    EXPECT_FALSE(fs::exists(list()));
    EXPECT_TRUE(host.output.empty());
}

// The host's upload: it stores the caller's file and writes the log it was told to.
class UploadTest : public RequestTest {
  protected:
    void Upload(const std::string& request, const std::string& logLine) {
        host.onMenuFunction = [=, this](std::int16_t function, const std::string& parameters) {
            ASSERT_EQ(function, 33);
            parameterSeen = parameters;
            WriteAll(received(), request);
            WriteAll(system / "FileLog.001", logLine);
        };
        host.type("\r");
        UploadRequest();
    }
    std::string parameterSeen;
};

TEST_F(UploadTest, ReadsTheReceivedFileFromThePerNodeLog) {
    Upload("NOTES.TXT\n", "DL  " + received().string() + " 10 OK\r\n");
    EXPECT_EQ(parameterSeen, "/D /F=FileReq.001 /L=" + (system / "FileLog.001").string());
    EXPECT_EQ(ReadAll(list()), "NOTES.TXT\r\n");
    EXPECT_FALSE(fs::exists(received()));
    EXPECT_TRUE(fs::exists(system / "FileLog.001"));
}

TEST_F(UploadTest, LogLineWithoutBlankKeepsItsLineFeedAndFailsQuietly) {
    Upload("NOTES.TXT\n", "DL  " + received().string() + "\n");
    EXPECT_FALSE(fs::exists(list()));
    EXPECT_TRUE(fs::exists(received()));
    EXPECT_EQ(files->requestList.length(), 0u);
    EXPECT_TRUE(host.output.empty());
}

TEST_F(UploadTest, NoLogMeansNothingWasReceived) {
    WriteAll(system / "FileLog.001", "old log of an earlier upload\n");
    host.onMenuFunction = [](std::int16_t, const std::string&) {};
    UploadRequest();
    EXPECT_FALSE(fs::exists(system / "FileLog.001"));
    EXPECT_FALSE(fs::exists(list()));
    EXPECT_EQ(files->requestList.length(), 0u);
}

}  // namespace
