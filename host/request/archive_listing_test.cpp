/*
 * Builds small archives in a temporary directory and checks the listings made of them, first for a
 * well-formed ZIP, then for ones that lie, swell or break off, then as files of a planned batch.
 * MakeArchive writes the ordinary ones, and WriteTar those whose headers must claim something
 * false. The hostile ones go through ArchiveListing for their text, and two of them through
 * ArchiveReader as well, whose counters show what reading them cost.
 */
#include "host/request/archive_listing.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "host/base/counts.h"
#include "host/request/archive_reader.h"
#include "host/request/request_batch.h"
#include "host/request/request_words.h"
#include "host/testing/archives.h"
#include "host/testing/files.h"

namespace doorhost::testing {
namespace {

namespace fs = std::filesystem;

struct Member {
    std::string name;
    std::int64_t size;  // what the header says
    std::string data;   // what follows it, perhaps less
};

// A tar (gzipped with `gzip`) written by libarchive, its headers saying what `members` say.
void WriteTar(const fs::path& path, const std::vector<Member>& members, bool gzip) {
    struct archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    if (gzip)
        archive_write_add_filter_gzip(a);
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    struct archive_entry* entry = archive_entry_new();
    for (const Member& m : members) {
        archive_entry_clear(entry);
        archive_entry_set_pathname(entry, m.name.c_str());
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        // libarchive pads a member out to the size it was given, so a claim of gigabytes would be
        // written to disk. It is told the true length here, and the false one is patched in below.
        archive_entry_set_size(entry, static_cast<la_int64_t>(m.data.size()));
        archive_entry_set_mtime(entry, 1704067200, 0);
        archive_write_header(a, entry);
        archive_write_data(a, m.data.data(), m.data.size());
    }
    archive_entry_free(entry);
    archive_write_close(a);
    archive_write_free(a);
    // A header's size field is octal at byte 124 of its 512: a lie is written in over it.
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    // Where the current member's header starts, right as long as each member takes one header
    // block followed by its data.
    std::size_t at = 0;
    for (const Member& m : members) {
        // In a gzipped tar the bytes on disk are compressed and no header can be found at an
        // offset, so members given with `gzip` must state their true size.
        if (!gzip && m.size != static_cast<std::int64_t>(m.data.size())) {
            char field[12];
            // Eleven octal digits reach 8,589,934,591, enough for the 8,000,000,000 of claims.tar.
            std::snprintf(field, sizeof field, "%011llo", static_cast<unsigned long long>(m.size));
            f.seekp(static_cast<std::streamoff>(at + 124));
            f.write(field, 11);
            // The header's checksum, over the header with its own field as blanks.
            f.seekg(static_cast<std::streamoff>(at));
            char header[512];
            f.read(header, 512);
            std::memset(header + 148, ' ', 8);
            unsigned sum = 0;
            for (unsigned char c : header) sum += c;
            // Six octal digits are enough: 512 bytes of 255 add up to 130,560, which is 377000 in
            // octal.
            std::snprintf(field, sizeof field, "%06o", sum);
            f.seekp(static_cast<std::streamoff>(at + 148));
            f.write(field, 7);
        }
        // Data fills whole blocks of 512: 600 bytes take 1024, so the next header would be 1536
        // bytes further on.
        at += 512 + (m.data.size() + 511) / 512 * 512;
    }
}

TEST(ArchiveListing, WhatARequestLineAsksTheListingOf) {
    EXPECT_EQ(ListingOf("NEWDOOR.ZIP.LIST"), "NEWDOOR.ZIP");
    EXPECT_EQ(ListingOf("newdoor.zip.list"), "newdoor.zip");
    // With nothing before the suffix no archive is named, and a wildcard names no single one.
    EXPECT_EQ(ListingOf(".LIST"), std::nullopt);
    EXPECT_EQ(ListingOf("*.ZIP.LIST"), std::nullopt);
    EXPECT_EQ(ListingOf("NEWDOOR.ZIP"), std::nullopt);
    EXPECT_EQ(ListingName("NEWDOOR.ZIP"), "NEWDOOR.LST");
    EXPECT_EQ(ListingName("README"), "README.LST");
}

TEST(ArchiveListing, NamesSizesAndDatesOfAnArchive) {
    TempDir temp;
    fs::path zip = temp.path() / "NEWDOOR.ZIP";
    ASSERT_TRUE(
        MakeArchive(ArchiveKind::Zip, zip,
                    {{"FILE_ID.DIZ", "a door"}, {"DOCS/MANUAL.TXT", std::string(1500, 'm')}}));
    std::string text = ArchiveListing(zip, "NEWDOOR.ZIP");
    EXPECT_TRUE(text.starts_with("Contents of NEWDOOR.ZIP (" +
                                 GroupDigits(static_cast<std::uint64_t>(fs::file_size(zip))) +
                                 " bytes)\r\n"))
        << text;
    // Sizes stand right-aligned in 14 columns: 13 blanks before "6", 9 before "1,500".
    EXPECT_NE(text.find("             6  "), std::string::npos) << text;
    EXPECT_NE(text.find("  FILE_ID.DIZ\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("         1,500  "), std::string::npos) << text;
    EXPECT_NE(text.find("  DOCS/MANUAL.TXT\r\n"), std::string::npos) << text;
    // The ZIP may hold an entry of its own for the directory DOCS, so two or three entries both
    // pass. The bytes are 6 + 1,500 either way.
    EXPECT_TRUE(text.ends_with("\r\n3 entries, 1,506 bytes unpacked.\r\n") ||
                text.ends_with("\r\n2 entries, 1,506 bytes unpacked.\r\n"))
        << text;
}

// Whatever an archive holds or claims, its listing is small, its reading bounded, and what is
// wrong with it one line.
TEST(ArchiveListing, HostileArchivesCostLittleAndSaySo) {
    TempDir temp;
    fs::path dir = temp.path();
    std::vector<Member> many;
    // Empty members cost nothing to unpack, so it is the bound on entries that ends this listing.
    for (int i = 0; i < 3000; ++i) many.push_back({"f" + std::to_string(i), 0, ""});
    WriteTar(dir / "many.tar.gz", many, true);
    // A header, 600 bytes padded to 1024 and two closing blocks make 2,560 bytes, the 2.5 KiB of
    // the warning. 8,000,000,000 bytes are 7.45 GiB, shown as 7.5.
    WriteTar(dir / "claims.tar", {{"BIG.DAT", 8'000'000'000, std::string(600, 'b')}}, false);
    // To reach AFTER.TXT the 9 MiB before it would have to be unpacked, more than the 4 MiB
    // allowed, so one entry is listed.
    WriteTar(dir / "bomb.tar.gz",
             {{"ZEROS.DAT", 9 << 20, std::string(9 << 20, '\0')}, {"AFTER.TXT", 1, "a"}}, true);
    WriteTar(dir / "names.tar",
             {{"../../etc/passwd", 1, "x"}, {"bell\x07\x1b[2Jname", 1, "y"}, {"ok.txt", 1, "z"}},
             false);
    std::ofstream(dir / "noise.zip") << std::string(1000, '\x5A');
    ASSERT_TRUE(
        MakeArchive(ArchiveKind::Zip, dir / "whole.zip", {{"A.TXT", std::string(5000, 'a')}}));
    std::string whole = ReadFile(dir / "whole.zip");
    // The first 60 bytes still show what kind of archive it is, but reading on fails. The expected
    // text ends at the parenthesis because the reason after it is libarchive's.
    std::ofstream(dir / "cut.zip") << whole.substr(0, 60);
    const std::pair<const char*, std::string> cases[] = {
        {"many.tar.gz", "Listing cut after 1000 entries: the archive holds more.\r\n"},
        {"claims.tar",
         "Warning: its members claim 7.5 GiB from a file of 2.5 KiB: do not unpack it.\r\n"},
        {"bomb.tar.gz",
         "Listing cut after 1 entry: unpacking past a member would take over 4 MiB.\r\n"},
        {"names.tar",
         "Warning: 1 name climbs out of the archive (\"..\" or \"/\"): do not unpack it "
         "as it is.\r\nWarning: names with control characters, shown here with \"?\" "
         "for each.\r\n"},
        {"noise.zip", "noise.zip: cannot be read as an archive (Unrecognized archive format).\r\n"},
        {"cut.zip", "Listing cut: the archive cannot be read further ("},
    };
    for (const auto& [name, line] : cases) {
        std::string text = ArchiveListing(dir / name, name);
        EXPECT_NE(text.find(line), std::string::npos) << name << ":\n" << text;
        EXPECT_LE(text.size(), MaxListingBytes) << name;
    }
    std::string names = ArchiveListing(dir / "names.tar", "names.tar");
    // The two control bytes, 0x07 and 0x1B, each become "?", while the "[2J" after them is
    // printable and stays.
    EXPECT_NE(names.find("  bell??[2Jname\r\n"), std::string::npos) << names;

    // The bounds are counts and bytes, kept whatever the archive says.
    std::string why;
    ArchiveBounds bounds;
    bounds.entries = 1001;
    std::unique_ptr<ArchiveReader> reader = ArchiveReader::open(dir / "many.tar.gz", bounds, why);
    ASSERT_NE(reader, nullptr) << why;
    std::size_t entries = 0;
    while (reader->next()) ++entries;
    EXPECT_EQ(entries, 1001u);
    EXPECT_TRUE(reader->cut());
    EXPECT_LE(reader->fileBytesRead(), fs::file_size(dir / "many.tar.gz"));
    reader = ArchiveReader::open(dir / "claims.tar", bounds, why);
    ASSERT_NE(reader, nullptr) << why;
    while (reader->next()) {
    }
    // The claim of 8,000,000,000 bytes must not turn into reading: skipping ends where the file
    // does.
    EXPECT_LE(reader->fileBytesRead(), 64u * 1024);
}

// NAME.ZIP.LIST is counted as any file; a file of that very name is sent as it is, and the
// archive's password guards its listing too.
TEST(ArchiveListing, ARequestedListingIsAFileOfTheBatch) {
    TempDir temp;
    fs::path dir = temp.path() / "files";
    fs::create_directories(dir);
    ASSERT_TRUE(MakeArchive(ArchiveKind::Zip, dir / "NEWDOOR.ZIP", {{"FILE_ID.DIZ", "a door"}}));
    ASSERT_TRUE(MakeArchive(ArchiveKind::Zip, dir / "SECRET.ZIP", {{"PLANS.TXT", "plans"}}));
    std::ofstream(dir / "REAL.ZIP.LIST") << "a file of its own";
    FileArea area{"FILES", dir, ""};
    area.passwords["secret.zip"] = "pw";
    FileAreas areas({area});
    areas.offerListings(PrivateListings());
    BatchPlan plan = PlanBatch(
        "newdoor.zip.list\nreal.zip.list\nsecret.zip.list\nsecret.zip.list !pw\nnone.zip.list\n",
        areas, Limits{});
    ASSERT_EQ(plan.lines.size(), 5u);
    // Five lines give three files: the third line lacks the password and the fifth names an
    // archive that is not there.
    ASSERT_EQ(plan.files.size(), 3u);
    std::string listing = ReadFile(plan.files[0].path);
    EXPECT_EQ(plan.files[0].name, "NEWDOOR.LST");
    EXPECT_EQ(ResultWords(plan.lines[0]), "listing of NEWDOOR.ZIP, " + SizeText(listing.size()));
    EXPECT_NE(listing.find("  FILE_ID.DIZ\r\n"), std::string::npos) << listing;
    EXPECT_EQ(plan.files[1].name, "REAL.ZIP.LIST");
    EXPECT_EQ(ResultWords(plan.lines[2]), "listing of SECRET.ZIP, refused: password required");
    EXPECT_EQ(plan.files[2].name, "SECRET.LST");
    EXPECT_EQ(ResultWords(plan.lines[4]), "not found");
    EXPECT_EQ(plan.bytes, plan.files[0].size + plan.files[1].size + plan.files[2].size);

    Limits one;
    one.files = 1;
    // A name that differs only in case is a repeat, and is called that even when the limit is
    // already reached.
    plan = PlanBatch("newdoor.zip.list\nNEWDOOR.ZIP.LIST\nsecret.zip.list !pw\n", areas, one);
    EXPECT_EQ(ResultWords(plan.lines[1]), "listing of NEWDOOR.ZIP, already requested");
    EXPECT_EQ(ResultWords(plan.lines[2]), "listing of SECRET.ZIP, over the limit of 1 file");
    EXPECT_EQ(plan.files.size(), 1u);

    // Without offerListings the same request finds nothing, though the archive is there.
    FileAreas without({area});  // a mailer's, for now
    plan = PlanBatch("newdoor.zip.list\n", without, Limits{});
    EXPECT_EQ(ResultWords(plan.lines[0]), "not found");
}

}  // namespace
}  // namespace doorhost::testing
