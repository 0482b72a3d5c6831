#include "host/request/menu_functions.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "host/base/write_all.h"
#include "host/ledger/memory_ledger.h"
#include "host/screen/more_prompt.h"
#include "host/testing/archives.h"
#include "host/testing/fake_channel.h"
#include "host/testing/files.h"
#include "host/testing/stand_ins.h"
#include "host/transfers/local_transfer.h"
#include "host/transfers/program_transfer.h"

namespace doorhost::testing {
namespace {

const std::string More = std::string(MorePrompt) + MoreErased();

namespace fs = std::filesystem;

TEST(MenuParameters, LettersAndValues) {
    MenuParameters p = ParseMenuParameters("/D /F=FileReq.001 /L=/bbs/sys dir/FileReq.Log");
    EXPECT_TRUE(p.has('D'));
    EXPECT_EQ(p.value('F'), "FileReq.001");
    EXPECT_EQ(p.value('L'), "/bbs/sys dir/FileReq.Log");
    EXPECT_EQ(ParseMenuParameters("/f=C:\\LISTS\\ALL.TXT").value('F'), "C:\\LISTS\\ALL.TXT");
}

class MenuFunctionsTest : public ::testing::Test {
  protected:
    MenuFunctionsTest()
        : system(temp.path() / "sys"),
          paths({{'C', temp.path()}}, system),
          areas({{"DOCS", temp.path() / "docs", "Guides"}}),
          transfer(temp.path() / "downloads", LocalTransfer::Uploads::FromConsole),
          menu(MenuContext{paths, areas, limits, system, transfer}, channel, [this] { ++pauses; }) {
        fs::create_directories(system);
        fs::create_directories(temp.path() / "docs");
        std::ofstream(temp.path() / "docs" / "rules.txt") << std::string(123, 'r');
        std::ofstream(temp.path() / "docs" / "faq.txt") << std::string(7, 'f');
        std::ofstream(temp.path() / "request.txt") << "[DOCS]\r\nRULES.TXT\r\n";
    }
    TempDir temp;
    fs::path system;
    DosPathResolver paths;
    FileAreas areas;
    Limits limits;
    LocalTransfer transfer;
    FakeChannel channel;
    int pauses = 0;
    MenuFunctions menu;
};

TEST_F(MenuFunctionsTest, RefusesWhatItCannotDoWithAMessage) {
    menu.run(99, "");
    menu.run(32, "/X");
    menu.run(32, "/F=D:\\LISTS\\ALL.TXT");
    menu.run(32, "/F=@" + (system / "reqlist.009").string());
    menu.run(33, "/D /F=../FileReq.001 /L=" + (system / "FileLog.001").string());
    menu.run(33, "/D /F=FileReq.001 /L=/tmp/FileLog.001");
    EXPECT_EQ(channel.shown,
              "\nThis function is not available on this system.\n"
              "\nThere is no file to download.\n"
              "\nSorry, ALL.TXT is not available.\n"
              "\nYour request list cannot be read.\n"
              "\nThe upload cannot be started.\n"
              "\nThe upload cannot be started.\n");
    EXPECT_EQ(pauses, 6);
    EXPECT_EQ(channel.notes[5], "download of D:\\LISTS\\ALL.TXT refused: drive D: is not mapped");
}

TEST_F(MenuFunctionsTest, ADownloadListShowsEachLineThenSendsTheBatch) {
    std::ofstream(system / "reqlist.001") << "[DOCS]\r\nRULES.TXT\r\n*.txt\r\nNOPE.ZIP\r\n../x\r\n";
    channel.keys = "Y";
    menu.run(32, "/F=@" + (system / "reqlist.001").string());
    std::string shown = channel.shown;
    std::string expected =
        "\nYour request:\n"
        "  [DOCS]                        area DOCS: Guides\n"
        "  RULES.TXT                     found, 123 bytes\n"
        "  *.txt                         1 file, 7 bytes; 1 already requested\n"
        "  NOPE.ZIP                      not found\n"
        "  ../x                          refused: not a plain file name\n"
        "\n2 files, 130 bytes in all.\nSend 2 files (130 bytes)? [Y/n] Yes\n";
    EXPECT_EQ(shown.substr(0, expected.size()), expected);
    EXPECT_EQ(fs::file_size(temp.path() / "downloads" / "rules.txt"), 123u);
    EXPECT_EQ(fs::file_size(temp.path() / "downloads" / "faq.txt"), 7u);
    EXPECT_NE(std::find(channel.notes.begin(), channel.notes.end(),
                        "request line \"NOPE.ZIP\": not found"),
              channel.notes.end());
    EXPECT_EQ(channel.notes.back(),
              "batch download: 2 sent (130 bytes), 0 failed; request lines: 2 found, 1 not found, "
              "1 refused");

    channel.shown.clear();
    channel.keys = "N";
    menu.run(32, "/F=@" + (system / "reqlist.001").string());
    EXPECT_NE(channel.shown.find("? [Y/n] No\nNothing was sent.\n"), std::string::npos);
    EXPECT_FALSE(fs::exists(temp.path() / "downloads" / "rules.1.txt"));
}

// A request line may be 32 KB; the log keeps its first 255 characters, enough to know it again.
TEST_F(MenuFunctionsTest, TheLogKeepsTheStartOfALongRequestLine) {
    std::ofstream(system / "reqlist.001") << std::string(300, 'N') << "\r\n";
    channel.keys = "N";
    menu.run(32, "/F=@" + (system / "reqlist.001").string());
    EXPECT_NE(std::find(channel.notes.begin(), channel.notes.end(),
                        "request line \"" + std::string(255, 'N') + "...\": not found"),
              channel.notes.end());
}

// The daily limits count what the ledger says the caller took in his other calls today, and
// what this call takes counts for the next batch.
TEST_F(MenuFunctionsTest, TheDailyLimitsCountTodaysOtherCallsAndThisOne) {
    std::ofstream(temp.path() / "docs" / "notes.txt") << std::string(50, 'n');
    std::ofstream(system / "reqlist.001") << "[DOCS]\r\nRULES.TXT\r\nFAQ.TXT\r\nNOTES.TXT\r\n";
    MemoryLedger ledger;
    ledger.earlier = {1, 100};
    limits.dailyFiles = 3;
    MenuContext context{paths, areas, limits, system, transfer};
    context.ledger = &ledger;
    context.dszLog = temp.path() / "DSZLOG";
    MenuFunctions counted(context, channel, {});
    channel.keys = "Y";
    counted.run(32, "/F=@" + (system / "reqlist.001").string());
    EXPECT_NE(channel.shown.find("  RULES.TXT                     found, 123 bytes\n"
                                 "  FAQ.TXT                       found, 7 bytes\n"
                                 "  NOTES.TXT                     over your daily limit (3 files "
                                 "today)\n"
                                 "\nLeft for you today: 2 files.\n"
                                 "\n2 files, 130 bytes in all.\n"),
              std::string::npos)
        << channel.shown;
    ASSERT_EQ(ledger.downloads.size(), 2u);
    EXPECT_EQ(ledger.downloads[0].file.area, "DOCS");
    EXPECT_EQ(ledger.downloads[0].file.name, "rules.txt");
    EXPECT_EQ(ledger.downloads[1].outcome, "sent");
    ASSERT_EQ(ledger.asked.size(), 4u);
    EXPECT_EQ(ledger.asked[3].name, "NOTES.TXT");
    EXPECT_EQ(ledger.asked[3].kind, RequestKind::Refused);
    EXPECT_EQ(ledger.asked[3].reason, Reason::OverDailyFiles);
    EXPECT_EQ(ledger.asked[3].detail, "3 files");
    EXPECT_EQ(channel.notes.back(),
              "batch download: 2 sent (130 bytes), 0 failed; request lines: 2 found, 1 over a "
              "limit");
    std::string dsz = ReadFile(temp.path() / "DSZLOG");
    EXPECT_EQ(std::count(dsz.begin(), dsz.end(), '\n'), 2);
    EXPECT_EQ(dsz.rfind("S    123 ", 0), 0u) << dsz;

    // The next batch today finds the limit reached; the door's own download of a path too.
    channel.shown.clear();
    counted.run(32, "/F=@" + (system / "reqlist.001").string());
    EXPECT_NE(channel.shown.find("  FAQ.TXT                       over your daily limit (3 files "
                                 "today)\n"),
              std::string::npos);
    EXPECT_NE(channel.shown.find("\nLeft for you today: 0 files.\n\nNothing to send.\n"),
              std::string::npos);
    EXPECT_EQ(channel.notes.back(),
              "batch download: nothing to send; request lines: 3 over a limit");
    channel.shown.clear();
    counted.run(32, "/F=C:\\docs\\faq.txt");
    EXPECT_EQ(channel.shown, "\nSorry, faq.txt is over your daily limit (3 files today).\n");
    EXPECT_EQ(ledger.downloads.size(), 2u);
}

// A transfer whose caller held the first 100 bytes of each file, and took the rest.
class ResumingTransfer final : public Transfer {
  public:
    std::string_view name() const override { return "resuming"; }
    SendSummary send(const std::vector<OutgoingFile>& files, CallerChannel&) override {
        SendSummary summary;
        for (const OutgoingFile& file : files) {
            summary.files.push_back({true, file.size - 100, "", 100});
            ++summary.sent;
            summary.bytes += file.size - 100;
        }
        return summary;
    }
    ReceiveResult receive(const fs::path&, std::uint64_t, CallerChannel&) override { return {}; }
};

// The ledger counts what went over the line; DSZLOG tells a resumed file that arrived by its
// whole size, as a BBS compares that with the file.
TEST_F(MenuFunctionsTest, AResumedFileCountsWhatWentAndIsToldWholeInDszlog) {
    std::ofstream(system / "reqlist.001") << "[DOCS]\r\nRULES.TXT\r\n";
    MemoryLedger ledger;
    ResumingTransfer resuming;
    MenuContext context{paths, areas, limits, system, resuming};
    context.ledger = &ledger;
    context.dszLog = temp.path() / "DSZLOG";
    MenuFunctions functions(context, channel, {});
    channel.keys = "Y";
    functions.run(32, "/F=@" + (system / "reqlist.001").string());
    ASSERT_EQ(ledger.downloads.size(), 1u);
    EXPECT_EQ(ledger.downloads[0].outcome, "sent");
    EXPECT_EQ(ledger.downloads[0].file.bytes, 23u);
    EXPECT_EQ(ledger.usedToday(), (DailyUse{1, 23}));
    std::string dsz = ReadFile(temp.path() / "DSZLOG");
    EXPECT_EQ(dsz.rfind("S    123 ", 0), 0u) << dsz;
}

TEST_F(MenuFunctionsTest, TheDailyByteLimitCutsAWildcardAndClosesWithoutALedger) {
    std::ofstream(system / "reqlist.001") << "*.txt\r\n";
    MemoryLedger ledger;
    limits.dailyBytes = 100;
    MenuContext context{paths, areas, limits, system, transfer};
    context.ledger = &ledger;
    MenuFunctions counted(context, channel, {});
    channel.keys = "N";
    counted.run(32, "/F=@" + (system / "reqlist.001").string());
    EXPECT_NE(channel.shown.find("  *.txt                         1 file, 7 bytes; 1 file over "
                                 "your daily limit (100 bytes today)\n"
                                 "\nLeft for you today: 100 bytes.\n"),
              std::string::npos)
        << channel.shown;

    // Daily limits and no ledger to count them: closed, before anything is looked up.
    for (bool none : {true, false}) {
        channel.shown.clear();
        channel.notes.clear();
        ledger.broken = true;
        MenuContext uncounted{paths, areas, limits, system, transfer};
        uncounted.ledger = none ? nullptr : &ledger;
        MenuFunctions closed(uncounted, channel, {});
        closed.run(32, "/F=@" + (system / "reqlist.001").string());
        EXPECT_EQ(channel.shown, "\nDownloads are closed for now; please try later.\n");
        EXPECT_EQ(channel.notes.back(),
                  "download refused: daily limits are set and the ledger cannot count today's "
                  "downloads");
    }
}

// With the caller's line speed known, his time left bounds the batch; without it, only the
// time limit stops a transfer.
TEST_F(MenuFunctionsTest, TheCallersTimeLeftBoundsTheBatchAtHisLineSpeed) {
    std::ofstream(system / "reqlist.001") << "[DOCS]\r\nRULES.TXT\r\nFAQ.TXT\r\n";
    channel.time = std::chrono::seconds(100);
    MenuFunctions slow(MenuContext{paths, areas, limits, system, transfer, 25, 10}, channel, {});
    channel.keys = "N";
    slow.run(32, "/F=@" + (system / "reqlist.001").string());
    EXPECT_NE(channel.shown.find("  RULES.TXT                     over the time left (1 min at "
                                 "10 bps)\n"
                                 "  FAQ.TXT                       found, 7 bytes\n"
                                 "\n1 file, 7 bytes in all."),
              std::string::npos)
        << channel.shown;

    channel.shown.clear();
    channel.keys = "N";
    menu.run(32, "/F=@" + (system / "reqlist.001").string());
    EXPECT_NE(channel.shown.find("\n2 files, 130 bytes in all."), std::string::npos);
}

// The caller may read the results and sit at the question for long: the batch is fitted to
// the time he has when he says yes. At 10 bps a byte takes a second.
TEST_F(MenuFunctionsTest, TheTimeLeftIsTakenAgainWhenTheCallerSaysYes) {
    struct Case {
        int secondsAtAnswer;
        std::string told;  // after "Yes\n"
        std::vector<std::string> sent;
        std::string logged;  // empty: nothing more than the usual lines
        // In the ledger, of rules.txt and faq.txt: what is not sent is no longer reserved.
        std::vector<std::string> outcomes;
        char answer = 'Y';
    };
    const Case cases[] = {
        {130, "\nLocal download into ", {"faq.txt", "rules.txt"}, "", {"sent", "sent"}},
        {50,
         "Your time left is now shorter (under a minute at 10 bps): 1 of the 2 files (7 bytes) "
         "will be sent.\n\nLocal download into ",
         {"faq.txt"},
         "batch download: the time left fell to 50 s at 10 bps before the caller answered: 1 of "
         "2 files (7 bytes) go",
         {"released", "sent"}},
        {5,
         "Your time left is now too short (under a minute at 10 bps): nothing was sent.\n",
         {},
         "batch download: nothing to send: the time left fell to 5 s at 10 bps before the "
         "caller answered",
         {"released", "released"}},
        {130, "Nothing was sent.\n", {}, "", {"released", "released"}, 'N'},
    };
    std::ofstream(system / "reqlist.001") << "[DOCS]\r\nRULES.TXT\r\nFAQ.TXT\r\n";
    for (const Case& c : cases) {
        TempDir downloads;
        LocalTransfer local(downloads.path());
        FakeChannel caller;
        int shown = 0;
        MemoryLedger ledger;
        MenuContext context{paths, areas, limits, system, local, 25, 10};
        context.ledger = &ledger;
        MenuFunctions slow(context, caller, [&] { ++shown; });
        caller.time = std::chrono::seconds(200);
        caller.keys = std::string(1, c.answer);
        caller.onKey = [&](char) { caller.time = std::chrono::seconds(c.secondsAtAnswer); };
        slow.run(32, "/F=@" + (system / "reqlist.001").string());
        std::vector<std::string> outcomes;
        for (const MemoryLedger::File& f : ledger.downloads) outcomes.push_back(f.outcome);
        EXPECT_EQ(outcomes, c.outcomes) << c.secondsAtAnswer << c.answer;

        const std::string asked =
            std::string("Send 2 files (130 bytes)? [Y/n] ") + (c.answer == 'Y' ? "Yes\n" : "No\n");
        std::size_t at = caller.shown.find(asked);
        ASSERT_NE(at, std::string::npos) << caller.shown;
        std::string told = caller.shown.substr(at + asked.size());
        if (c.sent.empty())
            EXPECT_EQ(told, c.told);
        else
            EXPECT_EQ(told.substr(0, c.told.size()), c.told) << told;
        std::vector<std::string> sent;
        for (const auto& entry : fs::directory_iterator(downloads.path()))
            sent.push_back(entry.path().filename().string());
        std::sort(sent.begin(), sent.end());
        EXPECT_EQ(sent, c.sent) << c.secondsAtAnswer;
        bool fell = std::any_of(caller.notes.begin(), caller.notes.end(),
                                [](const std::string& n) { return n.find("fell") != n.npos; });
        if (c.logged.empty())
            EXPECT_FALSE(fell) << c.secondsAtAnswer;
        else
            EXPECT_NE(std::find(caller.notes.begin(), caller.notes.end(), c.logged),
                      caller.notes.end())
                << c.secondsAtAnswer;
        EXPECT_EQ(shown, 1);
    }
}

// The door writes a request list from an upload: a list far larger than an upload may be is
// not one of its own.
TEST_F(MenuFunctionsTest, AListLargerThanAnUploadCouldMakeIsRefused) {
    limits.uploadBytes = 10;
    std::ofstream(system / "reqlist.001") << std::string(21, 'x');
    menu.run(32, "/F=@" + (system / "reqlist.001").string());
    EXPECT_EQ(channel.shown, "\nYour request list cannot be read.\n");
    EXPECT_EQ(channel.notes.back(), "download of the list " + (system / "reqlist.001").string() +
                                        " refused: larger than 20 bytes");
}

// On a screen of 6 rows the results come 4 lines at a time; any key shows the next ones.
TEST_F(MenuFunctionsTest, TheResultsOfALongRequestComeAScreenAtATime) {
    std::ofstream(system / "reqlist.001") << "[DOCS]\r\nRULES.TXT\r\n*.txt\r\nNOPE.ZIP\r\n../x\r\n";
    MenuFunctions small(MenuContext{paths, areas, limits, system, transfer, 6}, channel, {});
    channel.keys = " N";
    small.run(32, "/F=@" + (system / "reqlist.001").string());
    std::string expected =
        "\nYour request:\n"
        "  [DOCS]                        area DOCS: Guides\n"
        "  RULES.TXT                     found, 123 bytes\n" +
        More +
        "  *.txt                         1 file, 7 bytes; 1 already requested\n"
        "  NOPE.ZIP                      not found\n"
        "  ../x                          refused: not a plain file name\n"
        "\n2 files, 130 bytes in all.\nSend 2 files (130 bytes)? [Y/n] No\n";
    EXPECT_EQ(channel.shown.substr(0, expected.size()), expected);
    EXPECT_EQ(channel.keys, "");
}

// At a pause C goes on a page at a time, N shows the rest without pausing, and Q skips the rest
// of the results; the summary and the question come either way.
TEST_F(MenuFunctionsTest, AtAPauseCGoesOnNGoesNonStopAndQSkipsTheRest) {
    std::ofstream(system / "reqlist.001")
        << "A.ZIP\r\nB.ZIP\r\nC.ZIP\r\nD.ZIP\r\nE.ZIP\r\nF.ZIP\r\n";
    auto row = [](char name) {
        return std::string("  ") + name + ".ZIP" + std::string(25, ' ') + "not found\n";
    };
    struct Case {
        std::string keys;
        std::string results;
    };
    const Case cases[] = {
        {"CC", row('A') + More + row('B') + row('C') + row('D') + More + row('E') + row('F')},
        {"  ", row('A') + More + row('B') + row('C') + row('D') + More + row('E') + row('F')},
        {"N", row('A') + More + row('B') + row('C') + row('D') + row('E') + row('F')},
        {"Q", row('A') + More},
    };
    for (const Case& c : cases) {
        FakeChannel pager;
        MenuFunctions small(MenuContext{paths, areas, limits, system, transfer, 5}, pager, {});
        pager.keys = c.keys;
        small.run(32, "/F=@" + (system / "reqlist.001").string());
        EXPECT_EQ(pager.shown, "\nYour request:\n" + c.results + "\nNothing to send.\n") << c.keys;
    }
}

// A page counts the rows its results take: on 40 columns each of these wraps onto two.
TEST_F(MenuFunctionsTest, AResultThatWrapsTakesTheRowsItNeedsOfItsPage) {
    std::ofstream(system / "reqlist.001") << "NOPE1.ZIP !pw\r\nNOPE2.ZIP\r\nNOPE3.ZIP\r\n";
    MenuFunctions narrow(MenuContext{paths, areas, limits, system, transfer, 6, 0, 40}, channel,
                         {});
    channel.keys = "  ";
    narrow.run(32, "/F=@" + (system / "reqlist.001").string());
    std::string expected =
        "\nYour request:\n"
        "  NOPE1.ZIP !***                not found (password ignored)\n" +
        More +
        "  NOPE2.ZIP                     not found\n"
        "  NOPE3.ZIP                     not found\n"
        "\nNothing to send.\n";
    EXPECT_EQ(channel.shown.substr(0, expected.size()), expected);
}

// A found file's description follows its size, cut to the caller's width; its control bytes
// never reach his screen, and the log keeps the result alone.
TEST_F(MenuFunctionsTest, AFoundFilesDescriptionIsCutToTheCallersWidth) {
    std::ofstream(temp.path() / "docs" / "FILES.BBS")
        << "RULES.TXT  The house rules, \x1b[2Jall of them, for every caller of this BBS\r\n"
           "FAQ.TXT    Questions\r\n";
    std::ofstream(system / "reqlist.001") << "RULES.TXT\r\nFAQ.TXT !pw +10\r\n";
    for (int columns : {80, 40}) {
        MenuFunctions sized(MenuContext{paths, areas, limits, system, transfer, 25, 0, columns},
                            channel, {});
        channel.shown.clear();
        channel.keys = "N";
        sized.run(32, "/F=@" + (system / "reqlist.001").string());
        std::string expected =
            columns == 80
                ? "\nYour request:\n"
                  "  RULES.TXT                     found, 123 bytes  The house rules, [2Jall "
                  "of...\n"
                  "  FAQ.TXT !*** +10              found, 7 bytes (password ignored) (time "
                  "ignored)\n"
                : "\nYour request:\n"
                  "  RULES.TXT                     found, 123 bytes\n"
                  "  FAQ.TXT !*** +10              found, 7 bytes (password ignored) (time "
                  "ignored)\n";
        EXPECT_EQ(channel.shown.substr(0, expected.size()), expected);
    }
    EXPECT_NE(std::find(channel.notes.begin(), channel.notes.end(),
                        "request line \"RULES.TXT\": found, 123 bytes"),
              channel.notes.end());
}

// A ZIP that FILES.BBS does not describe is described by the FILE_ID.DIZ it holds.
TEST_F(MenuFunctionsTest, AZipWithOnlyItsFileIdDizShowsItInTheResults) {
    ASSERT_TRUE(MakeArchive(ArchiveKind::Zip, temp.path() / "docs" / "NEWDOOR.ZIP",
                            {{"FILE_ID.DIZ", "\x1b[1mNewDoor 2.0\x1b[0m\r\n a door for all\r\n"}}));
    std::ofstream(system / "reqlist.001") << "NEWDOOR.ZIP\r\n";
    channel.keys = "N";
    menu.run(32, "/F=@" + (system / "reqlist.001").string());
    std::string size = std::to_string(fs::file_size(temp.path() / "docs" / "NEWDOOR.ZIP"));
    std::string expected =
        "\nYour request:\n"
        "  NEWDOOR.ZIP                   found, " +
        size + " bytes  NewDoor 2.0 a door for all\n";
    EXPECT_EQ(channel.shown.substr(0, expected.size()), expected);
}

// What a cut batch left unsent is told before the door's first screen and sent by a D with no
// new request list, each file looked up again; a new upload takes its place, and the sysop can
// turn it all off.
TEST_F(MenuFunctionsTest, TheRestOfACutBatchGoesAtDUntilANewUploadTakesItsPlace) {
    MemoryLedger ledger;
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep);
        ledger.kept = {{"DOCS", "rules.txt", 123}, {"DOCS", "gone.zip", 5}};
        MenuContext context{paths, areas, limits, system, transfer};
        context.ledger = &ledger;
        context.keepUnsent = keep;
        MenuFunctions functions(context, channel, {});
        channel.shown.clear();
        channel.keys = "Y";
        std::optional<std::string> notice = functions.unsentNotice();
        functions.downloadKey();
        if (!keep) {
            EXPECT_EQ(notice, std::nullopt);
            EXPECT_EQ(channel.shown, "");
            continue;
        }
        EXPECT_EQ(notice,
                  "Your last batch was cut: 2 files (128 bytes) did not reach you. D "
                  "sends the rest.\n");
        EXPECT_NE(channel.shown.find("The rest of your last batch:\n\nYour request:\n"),
                  std::string::npos)
            << channel.shown;
        EXPECT_NE(channel.shown.find("  gone.zip                      not found\n"),
                  std::string::npos)
            << channel.shown;
        EXPECT_EQ(ReadFile(temp.path() / "downloads" / "rules.txt"), std::string(123, 'r'));
        EXPECT_TRUE(ledger.kept.empty());  // all that could go went
    }
    ledger.kept = {{"DOCS", "faq.txt", 7}};
    MenuContext context{paths, areas, limits, system, transfer};
    context.ledger = &ledger;
    MenuFunctions functions(context, channel, {});
    channel.lines = {(temp.path() / "request.txt").string()};
    functions.run(33, "/D /F=FileReq.001 /L=" + (system / "FileLog.001").string());
    EXPECT_TRUE(ledger.kept.empty());
    channel.shown.clear();
    functions.downloadKey();  // the door's D sends the new list
    EXPECT_EQ(channel.shown, "");
}

TEST_F(MenuFunctionsTest, AnUploadIsStoredInTheSystemDirectoryAndLogged) {
    std::string parameters = "/D /F=FileReq.001 /L=" + (system / "FileLog.001").string();
    channel.lines = {(temp.path() / "request.txt").string()};
    menu.run(33, parameters);
    EXPECT_EQ(ReadFile(system / "FileReq.001"), "[DOCS]\r\nRULES.TXT\r\n");
    EXPECT_EQ(ReadFile(system / "FileLog.001"),
              "UL: " + (system / "FileReq.001").string() + " 19 OK\r\n");
    // The caller's name for his file, not the door's.
    EXPECT_NE(channel.shown.find("\nReceived request.txt, 19 bytes.\n"), std::string::npos)
        << channel.shown;
}

// The door shows the lines it refuses to the caller alone: the log gets one line for each, cut
// as the batch's results are, and none for what the door keeps.
TEST_F(MenuFunctionsTest, EachLineTheDoorWillRefuseIsLoggedOnce) {
    std::string longName(300, 'L');
    std::string longArea = "[" + std::string(40000, 'A') + "]";
    std::ofstream(temp.path() / "request.txt")
        << "[DOCS]\r\nRULES.TXT\r\n\r\nC:\\AUTOEXEC.BAT\r\n../secret\r\n"
        << longName << "\r\n"
        << longArea << "\r\nA:B\x1A/after/the/end\r\n";
    limits.uploadBytes = 1 << 20;
    channel.lines = {(temp.path() / "request.txt").string()};
    menu.run(33, "/D /F=FileReq.001 /L=" + (system / "FileLog.001").string());
    std::vector<std::string> logged;
    for (const std::string& note : channel.notes)
        if (note.rfind("request line ", 0) == 0)
            logged.push_back(note);
    EXPECT_EQ(logged, (std::vector<std::string>{
                          "request line \"C:\\AUTOEXEC.BAT\": not allowed: a drive or a directory",
                          "request line \"../secret\": not allowed: a drive or a directory",
                          "request line \"" + std::string(255, 'L') +
                              "...\": not allowed: longer than 255 characters",
                          "request line \"[" + std::string(254, 'A') +
                              "...\": not allowed: longer than the door reads",
                          "request line \"A:B\": not allowed: a drive or a directory",
                      }));
}

// The door's files of the node go with the session; what no session names stays.
TEST_F(MenuFunctionsTest, TheNodesWorkingFilesGoWithTheSession) {
    for (const char* name : {"FileReq.002", "FileLog.002", "reqlist.002", "reqlist.003", "other"})
        std::ofstream(system / name) << "x";
    {
        MenuFunctions node2(MenuContext{paths, areas, limits, system, transfer, 25, 0, 80, 2},
                            channel, {});
        EXPECT_TRUE(fs::exists(system / "reqlist.002")) << "gone before the session ended";
    }
    std::set<std::string> left;
    for (const auto& entry : fs::directory_iterator(system))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"reqlist.003", "other"}));

    // On the way out by _exit too.
    std::ofstream(system / "reqlist.002") << "x";
    MenuFunctions again(MenuContext{paths, areas, limits, system, transfer, 25, 0, 80, 2}, channel,
                        {});
    RemoveRegisteredPaths();
    EXPECT_FALSE(fs::exists(system / "reqlist.002"));
}

TEST_F(MenuFunctionsTest, AnAbortedOrOversizedUploadWritesNoLog) {
    std::string parameters = "/D /F=FileReq.001 /L=" + (system / "FileLog.001").string();
    MemoryLedger ledger;
    MenuContext context{paths, areas, limits, system, transfer};
    context.ledger = &ledger;
    MenuFunctions counted(context, channel, {});
    channel.lines = {std::nullopt};
    counted.run(33, parameters);
    limits.uploadBytes = 18;
    channel.lines = {(temp.path() / "request.txt").string()};
    counted.run(33, parameters);
    ASSERT_EQ(ledger.uploads.size(), 2u);
    EXPECT_EQ(ledger.uploads[0].outcome, "aborted");
    EXPECT_EQ(ledger.uploads[1].outcome, "too large");
    EXPECT_EQ(ledger.uploads[1].file.name, "FileReq.001");
    EXPECT_FALSE(fs::exists(system / "FileLog.001"));
    EXPECT_FALSE(fs::exists(system / "FileReq.001"));
    EXPECT_NE(channel.shown.find("\nUpload aborted.\n"), std::string::npos);
    EXPECT_NE(channel.shown.find("\nThe file is larger than 18 bytes: it was not taken.\n"),
              std::string::npos)
        << channel.shown;
    EXPECT_TRUE(fs::is_empty(system));
}

// No temporary directory to receive into: the caller is told, and the session goes on.
TEST_F(MenuFunctionsTest, AnUploadWithoutATemporaryDirectoryIsRefused) {
    const char* saved = std::getenv("TMPDIR");
    std::string old = saved != nullptr ? saved : "";
    ::setenv("TMPDIR", (temp.path() / "missing").c_str(), 1);
    menu.run(33, "/D /F=FileReq.001 /L=" + (system / "FileLog.001").string());
    if (saved != nullptr)
        ::setenv("TMPDIR", old.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_EQ(channel.shown, "\nThe upload cannot be started.\n");
    EXPECT_EQ(channel.notes.back().rfind("upload refused: no private directory for it: ", 0), 0u)
        << channel.notes.back();
    EXPECT_FALSE(fs::exists(system / "FileLog.001"));
}

TEST_F(MenuFunctionsTest, AnUploadOffTheConsoleIsRefusedAndWritesNoLog) {
    LocalTransfer remote(temp.path() / "downloads");
    MenuFunctions remoteMenu(MenuContext{paths, areas, limits, system, remote}, channel, {});
    channel.lines = {"/etc/passwd"};
    remoteMenu.run(33, "/D /F=FileReq.001 /L=" + (system / "FileLog.001").string());
    EXPECT_EQ(channel.shown, "\nLocal uploads are only for the sysop's console.\n");
    EXPECT_EQ(channel.notes.back(),
              "upload refused: Local uploads are only for the sysop's console.");
    EXPECT_TRUE(fs::is_empty(system));
}

// What a ZMODEM program says, and where it is installed, is for the sysop's log: the caller
// is told the transfer failed.
TEST_F(MenuFunctionsTest, AFailedZmodemProgramsWordsStayInTheLog) {
    StandIns standIns;
    auto fake = [&](const std::string& name) {
        return standIns.add((temp.path() / name).string(), [name](const std::vector<std::string>&) {
            (void)WriteAll(2, name + ": cannot open /srv/bbs/secret/path: Permission denied\n");
            return 1;
        });
    };
    std::string fakeSz = fake("sz"), fakeRz = fake("rz");
    int line[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, line), 0);
    std::unique_ptr<Connection> connection = OpenStdio(line[0], line[0], {});
    ProgramTransfer zmodem(*connection, {{FindProtocol("zmodem"), {fakeSz, fakeRz}}}, std::nullopt,
                           standIns);
    MenuFunctions remote(MenuContext{paths, areas, limits, system, zmodem}, channel, {});

    remote.run(33, "/D /F=FileReq.001 /L=" + (system / "FileLog.001").string());
    EXPECT_EQ(channel.shown,
              "\nZMODEM upload: send one file (at most 64 KiB) with your terminal program's ZMODEM "
              "upload.\n\nThe upload failed: the ZMODEM transfer did not complete.\n");
    EXPECT_EQ(channel.notes.back(),
              "upload failed: the ZMODEM transfer did not complete (" + fakeRz +
                  " exit status 1 (rz: cannot open /srv/bbs/secret/path: Permission denied))");
    EXPECT_TRUE(fs::is_empty(system));

    channel.shown.clear();
    remote.run(32, "/F=C:\\DOCS\\RULES.TXT");
    EXPECT_EQ(channel.shown.find("secret"), std::string::npos) << channel.shown;
    EXPECT_EQ(channel.shown.find(fakeSz), std::string::npos) << channel.shown;
    EXPECT_NE(channel.shown.find("\nThe ZMODEM download did not complete.\n"), std::string::npos)
        << channel.shown;
    EXPECT_EQ(channel.notes.back(),
              "not sent " + (temp.path() / "docs" / "rules.txt").string() + ": " + fakeSz +
                  " exit status 1 (sz: cannot open /srv/bbs/secret/path: Permission denied)");
    connection.reset();
    for (int fd : line) ::close(fd);
}

// Two nodes uploading at the same moment each get their own request stored and logged.
TEST(MenuFunctionsNodes, TwoNodesUploadingAtOnceAreKeptApart) {
    TempDir temp;
    fs::path system = temp.path() / "sys";
    fs::create_directories(system);
    DosPathResolver paths({}, system);
    FileAreas areas({});
    Limits limits;
    auto node = [&](int n) {
        std::string name = "FileReq.00" + std::to_string(n);
        fs::path local = temp.path() / ("request" + std::to_string(n) + ".txt");
        std::ofstream(local) << "NODE" << n << ".TXT\r\n";
        for (int round = 0; round < 20; ++round) {
            LocalTransfer transfer(temp.path() / "dl", LocalTransfer::Uploads::FromConsole);
            FakeChannel channel;
            channel.lines = {local.string()};
            // The system directory as the door's SystemPath names it: with its separator.
            MenuFunctions menu(MenuContext{paths, areas, limits, system / "", transfer}, channel,
                               {});
            menu.run(33, "/D /F=" + name +
                             " /L=" + (system / ("FileLog.00" + std::to_string(n))).string());
            EXPECT_EQ(ReadFile(system / name), "NODE" + std::to_string(n) + ".TXT\r\n");
        }
    };
    std::thread one(node, 1), two(node, 2);
    one.join();
    two.join();
    EXPECT_EQ(ReadFile(system / "FileLog.001"),
              "UL: " + (system / "FileReq.001").string() + " 11 OK\r\n");
    EXPECT_EQ(ReadFile(system / "FileLog.002"),
              "UL: " + (system / "FileReq.002").string() + " 11 OK\r\n");
}

}  // namespace
}  // namespace doorhost::testing
