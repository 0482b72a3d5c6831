#include "host/mailers/srif_file.h"

#include <gtest/gtest.h>

namespace doorhost {
namespace {

// As binkd writes it: no Password line, one AKA a line.
constexpr const char* Binkd =
    "Sysop Ivan Petrov\n"
    "AKA 2:5020/1@fidonet\n"
    "AKA 2:5020/1.7@fidonet\n"
    "Baud 115200\n"
    "Time -1\n"
    "RequestList /var/spool/ftn/inb/0001f5e4.req\n"
    "ResponseList /var/spool/ftn/outb/13941001.rsp\n"
    "RemoteStatus UNPROTECTED\n"
    "SystemStatus LISTED\n"
    "CallerID 127.0.0.1\n"
    "SessionType OTHER\n";

TEST(SrifFile, ReadsWhatBinkdWrites) {
    SrifFile srif = ParseSrif(Binkd);
    EXPECT_EQ(srif.sysop, "Ivan Petrov");
    ASSERT_EQ(srif.akas.size(), 2u);
    EXPECT_EQ(srif.akas[0].text(), "2:5020/1@fidonet");
    EXPECT_EQ(srif.akas[1].text(), "2:5020/1.7@fidonet");
    EXPECT_EQ(srif.baud, 115200u);
    EXPECT_FALSE(srif.time);
    EXPECT_EQ(srif.requestList, "/var/spool/ftn/inb/0001f5e4.req");
    EXPECT_EQ(srif.responseList, "/var/spool/ftn/outb/13941001.rsp");
    EXPECT_FALSE(srif.protectedSession);
    EXPECT_TRUE(srif.listed);
    EXPECT_FALSE(srif.passwordGiven);
    EXPECT_EQ(srif.callerId, "127.0.0.1");
    EXPECT_EQ(srif.sessionType, "OTHER");
}

TEST(SrifFile, TakesCrLfAnyCaseAndSkipsKeywordsItDoesNotKnow) {
    SrifFile srif = ParseSrif(
        "SYSOP \r\nSite Somewhere\r\naka 1:2/3.0\r\nBAUD 2400\r\ntime 30\r\nRequestList r.req\r\n"
        "ResponseList r.rsp\r\nRemoteStatus protected\r\nSystemStatus unlisted\r\n"
        "Password SeCrEt\r\nTRANX 3A2B1C0D\r\nSomeFutureKeyword 1 2 3\r\n\r\n");
    EXPECT_EQ(srif.sysop, "");
    EXPECT_EQ(srif.akas.at(0).text(), "1:2/3");
    EXPECT_EQ(srif.time, std::chrono::minutes(30));
    EXPECT_TRUE(srif.protectedSession);
    EXPECT_FALSE(srif.listed);
    EXPECT_TRUE(srif.passwordGiven);
}

TEST(SrifFile, SaysWhatIsWrongAndWhere) {
    const std::string good = Binkd;
    auto without = [&](const std::string& line) {
        std::string s = good;
        s.erase(s.find(line), line.size() + 1);
        return s;
    };
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {without("Sysop Ivan Petrov"), "no Sysop line"},
        {[&] {
             std::string s = without("AKA 2:5020/1@fidonet");
             return s.erase(s.find("AKA 2:5020/1.7@fidonet"), 23);
         }(),
         "no AKA line"},
        {without("Baud 115200"), "no Baud line"},
        {without("Time -1"), "no Time line"},
        {without("RequestList /var/spool/ftn/inb/0001f5e4.req"), "no RequestList line"},
        {without("ResponseList /var/spool/ftn/outb/13941001.rsp"), "no ResponseList line"},
        {without("RemoteStatus UNPROTECTED"), "no RemoteStatus line"},
        {without("SystemStatus LISTED"), "no SystemStatus line"},
        {good + "Baud 2400\n", "12: Baud: given twice (first on line 4)"},
        {"AKA fidonet\n" + good,
         "1: AKA: \"fidonet\" is not an address (Zone:Net/Node[.Point][@Domain])"},
        {"Baud fast\n", "1: Baud: \"fast\" is not a whole number"},
        {"Time -2\n", "1: Time: \"-2\" is not a number of minutes (-1: no limit)"},
        {"RemoteStatus SECURE\n",
         "1: RemoteStatus: \"SECURE\" is neither PROTECTED nor UNPROTECTED"},
        {"SystemStatus\n", "1: SystemStatus: no value"},
        {std::string("Sysop \0\n", 8), "holds a NUL byte: not a text file"},
        {"Sysop x\nAKA 1:2/3\nBaud 1\nTime 1\nRequestList same\nResponseList same\n"
         "RemoteStatus PROTECTED\nSystemStatus LISTED\n",
         "6: ResponseList: the same file as the RequestList"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        try {
            ParseSrif(c.text);
            ADD_FAILURE() << "no error";
        } catch (const MailerFileError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

TEST(SrifFile, ReadsFidonetAddresses) {
    struct Case {
        const char* text;
        const char* normal;  // null: not an address
    };
    const Case cases[] = {
        {"2:5020/1", "2:5020/1"},
        {"2:5020/1.0", "2:5020/1"},
        {"2:5020/1.15", "2:5020/1.15"},
        {"21:1/101@FsxNet", "21:1/101@fsxnet"},
        {"2:5020", nullptr},
        {"2:5020/", nullptr},
        {"2:5020/1.", nullptr},
        {"2:5020/1@", nullptr},
        {"2:5020/1x", nullptr},
        {"-2:5020/1", nullptr},
        {"2:5020/1@fido net", nullptr},
        {"123456:1/1", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::optional<FtnAddress> a = ParseFtnAddress(c.text);
        if (c.normal == nullptr) {
            EXPECT_FALSE(a);
        } else {
            ASSERT_TRUE(a);
            EXPECT_EQ(a->text(), c.normal);
        }
    }
}

}  // namespace
}  // namespace doorhost
